// Sets the environment every test expects, before any test runs; values
// already set from outside win, so a run can point at other folders.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        ::setenv("NORDEL_SCHEMAS", NORDEL_TEST_SCHEMAS, 0);
        ::setenv("NORDEL_TEST_BIN", NORDEL_TEST_BIN_DIR, 0);
        ::setenv("NORDEL_SOURCE_DIR", NORDEL_TEST_SOURCE_DIR, 0);
        ::setenv("NORDEL_HEADLESS", "1", 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
};
const TestEnvironment environment;
}  // namespace
