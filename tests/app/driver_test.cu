#include <algorithm>
#include <string>

#include "tests/support/test_support.hpp"

namespace {

// Every run of digits (with the points, signs and exponent letters among them) becomes '#'.
std::string mask_numbers(const std::string& s) {
  std::string out;
  bool in_number = false;
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool inside = in_number && (c == '.' || c == 'e' || c == '-' || c == '+');
    if (digit || inside) {
      if (!in_number) out += '#';
      in_number = true;
    } else {
      in_number = false;
      out += c;
    }
  }
  return out;
}

TEST(Driver, WholeOutputMatchesGoldenAndExitsZero) {
  const std::string golden = zazavid_test::read_file(zazavid_test::source_path("app/driver.golden"));
  ASSERT_FALSE(golden.empty());
  // Arguments are ignored: the output and the status never change.
  for (const char* args : {"", " --help", " a b c"}) {
    int status = -1;
    const std::string out =
        zazavid_test::run_command(zazavid_test::program_path("zazavid") + args, &status);
    EXPECT_EQ(status, 0) << "arguments:" << args;
    EXPECT_EQ(out, golden) << "arguments:" << args;
  }
}

TEST(Selfcheck, ListRunsAndRejectsUnknownNames) {
  int status = -1;
  const std::string runner = zazavid_test::program_path("zazavid_selfcheck");
  const std::string list = zazavid_test::run_command(runner + " --list", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(list.find("test_zolcumath1\n"), std::string::npos);
  EXPECT_NE(list.find("test_tetorientation\n"), std::string::npos);

  // Named routines run in the order given.
  const std::string two =
      zazavid_test::run_command(runner + " test_zolcumath1 test_zolcumath1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(two, "pi = 3.1415926535897936\npi = 3.1415926535897936\n");

  // An unknown name: a message on standard error, nothing run, status 2.
  const std::string bad = zazavid_test::run_command(
      runner + " test_zolcumath1 no_such_check 2>&1 1>/dev/null", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(bad.find("no_such_check"), std::string::npos);
  const std::string bad_out =
      zazavid_test::run_command(runner + " test_zolcumath1 no_such_check 2>/dev/null", &status);
  EXPECT_EQ(bad_out, "");
}

TEST(Selfcheck, NoArgumentsRunsEveryRoutineInListOrder) {
  int status = -1;
  const std::string runner = zazavid_test::program_path("zazavid_selfcheck");
  const std::string list = zazavid_test::run_command(runner + " --list", &status);
  std::string names;
  for (char c : list) names += (c == '\n') ? ' ' : c;
  // The whole run equals running every listed routine by name, in list order.
  const std::string all = zazavid_test::run_command("cd " ZAZAVID_WORK_DIR " && " + runner, &status);
  EXPECT_EQ(status, 0);
  const std::string named =
      zazavid_test::run_command("cd " ZAZAVID_WORK_DIR " && " + runner + " " + names, &status);
  EXPECT_EQ(status, 0);
  // Timing lines differ from run to run: compare with every number masked.
  EXPECT_EQ(mask_numbers(all), mask_numbers(named));
  EXPECT_GT(std::count(all.begin(), all.end(), '\n'), 100);
  EXPECT_EQ(all.rfind("pi = 3.1415926535897936\n", 0), 0u) << "the run starts with test_zolcumath1";
}

}  // namespace
