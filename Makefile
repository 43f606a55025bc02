# Nordel: the two commands are `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test demo bench clean install package sanitize fuzz

deps:
	@bash scripts/deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	bash scripts/run-tests.sh $(BUILD)

demo: build
	bash scripts/demo.sh $(BUILD)

bench: build
	cmake --build $(BUILD) --target benches -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD)

# Installs into $(DESTDIR)$(PREFIX) (default /usr/local; the settings in <prefix>/etc/nordel,
# /etc/nordel for PREFIX=/usr). The prefix is compiled in, so a new one reconfigures.
PREFIX ?= $(CMAKE_INSTALL_PREFIX)
install: configure
	@if [ -n "$(PREFIX)" ]; then cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX="$(PREFIX)"; fi
	cmake --build $(BUILD) -j $(JOBS) --target nordel nordel-tool nordel-sefaz-sim nordel-fixture manpages debian_docs \
		$$(grep -q '^NORDEL_WITH_QT:BOOL=ON' $(BUILD)/CMakeCache.txt && echo nordel_ui_qt_module nordel_report_qt_module)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# The Debian packages (nordel, nordel-qt) from a release build of their own, with
# Debian's hardening flags; CI does not run this.
PKG_BUILD ?= build-pkg
package: deps
	cmake -S . -B $(PKG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORDEL_PACKAGE_BUILD=ON \
		-DNORDEL_WITH_TESTS=OFF -DNORDEL_WITH_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_FLAGS)
	cmake --build $(PKG_BUILD) -j $(JOBS)
	cd $(PKG_BUILD) && cpack -G DEB
	@ls -1 $(PKG_BUILD)/*.deb

# The whole suite built with clang under AddressSanitizer + UndefinedBehaviorSanitizer
# (its own folder; programs the tests start are sanitized too and inherit the options).
SAN_BUILD ?= build-sanitize
SAN_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
sanitize: deps
	@if [ ! -f $(SAN_BUILD)/build.ninja ]; then CC=clang-14 CXX=clang++-14 cmake -S . -B $(SAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
		-DCMAKE_C_FLAGS="$(SAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SAN_FLAGS)" \
		-DNORDEL_WITH_BENCH=OFF $(CMAKE_FLAGS); fi
	cmake --build $(SAN_BUILD) -j $(JOBS)
	bash scripts/run-sanitize.sh $(SAN_BUILD)

# libFuzzer targets (clang), each run for FUZZ_SECONDS; any finding fails.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
		-DNORDEL_FUZZ=ON -DNORDEL_WITH_QT=OFF -DNORDEL_WITH_TESTS=OFF -DNORDEL_WITH_BENCH=OFF $(CMAKE_FLAGS); fi
	cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(PKG_BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
