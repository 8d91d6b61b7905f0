// The archive locator takes VENNICK_PORTAL_DAT only when it is UTF-8 text
// naming an existing entry.

#include "vennick/dat/portal_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "vennick/dat/bytes.hpp"

namespace vennick::dat {
namespace {

// One file name, given as raw bytes, and whether the locator should accept it. The label becomes
// part of the test name, so it must stay alphanumeric.
struct EnvironmentCase {
  const char* label;
  std::string file_name;
  bool taken;
};

// Puts the variable back after each case, because the environment is shared by the whole process.
class PortalPathFromEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
 protected:
  void SetUp() override {
    // Copied at once, since a later setenv may invalidate the pointer getenv returned.
    if (const char* value = std::getenv(kVariable)) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv(kVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }

  static constexpr const char* kVariable = "VENNICK_PORTAL_DAT";

 private:
  // Empty when the variable was not set, which TearDown restores differently from a variable set
  // to an empty string.
  std::optional<std::string> saved_;
};

TEST_P(PortalPathFromEnvironment, TakesAnExistingEntryOnlyWhenItsNameIsUtf8) {
  const EnvironmentCase& c = GetParam();
  testing::TempDir dir;
  // The file is created for the rejected names too, so a rejection cannot be blamed on a missing
  // entry.
  const auto path = dir.write_file(c.file_name, Bytes{0});
  ASSERT_EQ(::setenv(kVariable, path.c_str(), 1), 0);
  const std::optional<std::filesystem::path> found = get_portal_dat_path();
  if (c.taken) {
    EXPECT_EQ(found, path);
  } else {
    // Either no path or some other path passes; only the one named by the variable is ruled out.
    EXPECT_NE(found, path);
  }
}

// F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 would be U+110000.
INSTANTIATE_TEST_SUITE_P(Names, PortalPathFromEnvironment,
                         ::testing::Values(EnvironmentCase{"Ascii", "portal.dat", true},
                                           EnvironmentCase{"TwoByte", "caf\xC3\xA9.dat", true},
                                           EnvironmentCase{"FourByteLast", "\xF4\x8F\xBF\xBF.dat", true},
                                           EnvironmentCase{"StrayContinuation", "\x80.dat", false},
                                           EnvironmentCase{"Latin1Byte", "caf\xE9.dat", false},
                                           EnvironmentCase{"Overlong", "\xC0\xAF.dat", false},
                                           EnvironmentCase{"OverlongThreeByte", "\xE0\x80\xAF.dat", false},
                                           EnvironmentCase{"Surrogate", "\xED\xA0\x80.dat", false},
                                           EnvironmentCase{"PastU10FFFF", "\xF4\x90\x80\x80.dat", false},
                                           EnvironmentCase{"CutShort", "\xE2\x82.dat", false}),
                         [](const ::testing::TestParamInfo<EnvironmentCase>& name) {
                           return std::string(name.param.label);
                         });

}  // namespace
}  // namespace vennick::dat
