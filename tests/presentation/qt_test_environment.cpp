/*
 * Registers QtApplicationEnvironment as a global test environment during static initialisation,
 * before any test runs.
 */
#include "gl_test_support.h"

namespace halvane {
namespace {

[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
}  // namespace halvane
