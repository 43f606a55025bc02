// Sets the environment every test expects, before any test runs; values
// already set from outside win (but the time zone), so a run can point at other folders.
#include <cstdlib>
#include <ctime>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        ::setenv("NORDEL_SCHEMAS", NORDEL_TEST_SCHEMAS, 0);
        ::setenv("NORDEL_TEST_BIN", NORDEL_TEST_BIN_DIR, 0);
        ::setenv("NORDEL_SOURCE_DIR", NORDEL_TEST_SOURCE_DIR, 0);
        ::setenv("NORDEL_HEADLESS", "1", 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The suite's machines keep Brasília time, the authoriser's: "authorised
        // today" compares its stamp with the local date, which a UTC clock puts a
        // day ahead from 21:00 to midnight there. Forced, and a POSIX rule so
        // no zone database is needed.
        ::setenv("TZ", "<-03>3", 1);
        ::tzset();
    }
};
const TestEnvironment environment;
}  // namespace
