/*
 * Checks the self-test support. parse_env_u64 and parse_env_port turn environment text into
 * numbers. read_autorun_settings combines VELKOR_AUTORUN with delay, port and tag variables, each
 * falling back to a default. autorun_probe_script puts the port and tag into a script, and
 * arm_autorun, spawn_autorun_task and eval_autorun_script schedule that script into the main
 * window of a FakeApp. The arming tests post their call to the FakeApp's UI queue and drain it
 * before checking, so the call runs as it would on the UI thread; the evaluation comes later, so
 * they wait on evaluated_scripts.
 */
#include "lib/self_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "platform/fake/fake_app.h"
#include "support/no_threads.h"
#include "support/test_support.h"

namespace velkor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The smallest spec for the window labelled main, which is the window the arming and evaluation
// tests below look for.
platform::WindowSpec main_spec() {
  platform::WindowSpec desc;
  desc.label = "main";
  desc.url = "app://index.html";
  return desc;
}

TEST(SelfTestSettings, NumbersAreDigitsWithAnOptionalPlus) {
  // Each case pairs an input, where nullopt stands for an unset variable, with the expected
  // result. Accepted text is ASCII digits with at most one leading plus. Leading zeros are fine
  // ("007" is 7), and the uint64 maximum parses but one more overflows to nullopt. Whitespace, any
  // minus sign (even "-0"), suffixes, exponents and a non-ASCII digit all fail.
  const struct {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"+250", 250},
      {"250", 250},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {" 250", std::nullopt},
      {"250 ", std::nullopt},
      {"250ms", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"1e3", std::nullopt},
      {"٣", std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing case, printing an absent input as (absent).
    EXPECT_EQ(parse_env_u64(c.text), c.want) << (c.text ? std::string(*c.text) : "(absent)");
  }
}

// Ports follow the same digit rules but reject anything above 65535, including text that would
// overflow 64 bits; "+0" is accepted as port 0.
TEST(SelfTestSettings, PortsStopAt65535) {
  EXPECT_EQ(parse_env_port("65535"), 65535);
  EXPECT_EQ(parse_env_port("+0"), 0);
  EXPECT_EQ(parse_env_port("65536"), std::nullopt);
  EXPECT_EQ(parse_env_port("99999999999999999999"), std::nullopt);
}

TEST(SelfTestSettings, ReadFromTheEnvironmentWithDefaults) {
  {
    // Without VELKOR_AUTORUN there are no settings at all; the next scope shows that a value that
    // is not valid UTF-8 is treated the same way.
    EnvGuard a("VELKOR_AUTORUN", std::nullopt);
    EXPECT_EQ(read_autorun_settings(), std::nullopt);
  }
  {
    EnvGuard a("VELKOR_AUTORUN", "\xff\xfe");  // not valid UTF-8: counts as absent
    EXPECT_EQ(read_autorun_settings(), std::nullopt);
  }
  // An empty VELKOR_AUTORUN is enough to enable the settings for the rest of this test; the inner
  // scopes vary only the other three variables.
  EnvGuard a("VELKOR_AUTORUN", "");
  {
    EnvGuard d("VELKOR_AUTORUN_DELAY_MS", std::nullopt), p("VELKOR_LOG_PORT", std::nullopt),
        t("VELKOR_LOG_TAG", std::nullopt);
    // With the other variables unset, the defaults are a 5000 ms delay, port 9911 and a tag of
    // anon- followed by this process's pid.
    auto s = read_autorun_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->delay, std::chrono::milliseconds(5000));
    EXPECT_EQ(s->port, 9911);
    EXPECT_EQ(s->tag, "anon-" + std::to_string(::getpid()));
  }
  {
    // Values that parse are used, and an empty tag stays empty rather than being replaced by the
    // default.
    EnvGuard d("VELKOR_AUTORUN_DELAY_MS", "+250"), p("VELKOR_LOG_PORT", "65535"), t("VELKOR_LOG_TAG", "");
    auto s = read_autorun_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->delay, std::chrono::milliseconds(250));
    EXPECT_EQ(s->port, 65535);
    EXPECT_EQ(s->tag, "");
  }
  {
    // Each value that fails falls back to its own default: a negative delay, a port above 65535
    // and a tag that is not valid UTF-8.
    EnvGuard d("VELKOR_AUTORUN_DELAY_MS", "-250"), p("VELKOR_LOG_PORT", "65536"), t("VELKOR_LOG_TAG", "\xc3\x28");
    auto s = read_autorun_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->delay, std::chrono::milliseconds(5000));
    EXPECT_EQ(s->port, 9911);
    EXPECT_EQ(s->tag, "anon-" + std::to_string(::getpid()));
  }
}

TEST(SelfTestScript, CarriesThePortAndTheTagAsAJsonString) {
  // The tag mixes quotes, a backslash, a newline and a closing script tag, so the checks prove it
  // is inserted as an escaped JSON string literal and that no __VELKOR_ marker remains in the
  // script.
  const std::string script = autorun_probe_script(65535, "it's \"x\"\\\n</script>");
  EXPECT_THAT(script, HasSubstr("var PORT = 65535;"));
  EXPECT_THAT(script, HasSubstr(R"(var TAG = "it's \"x\"\\\n</script>";)"));
  EXPECT_THAT(script, Not(HasSubstr("__VELKOR_")));
  EXPECT_THAT(script, HasSubstr("'http://127.0.0.1:' + PORT + '/log'"));
  EXPECT_THAT(autorun_probe_script(9911, ""), HasSubstr("var TAG = \"\";"));
}

TEST(SelfTestArming, EvaluatesTheScriptInMainAfterTheDelay) {
  auto app = std::make_shared<platform::FakeApp>();
  // The main window must exist before arming, since arm_autorun returns false without it.
  app->post_to_ui([&] { ASSERT_TRUE(app->build_window(main_spec())); });
  app->drain_ui();
  EnvGuard a("VELKOR_AUTORUN", ""), d("VELKOR_AUTORUN_DELAY_MS", "+20"), p("VELKOR_LOG_PORT", "4321"),
      t("VELKOR_LOG_TAG", "run-7");
  bool armed = false;
  // arm_autorun reports whether it armed. The script runs only after the 20 ms delay, so the test
  // waits for exactly one evaluation and compares it with the script built from the same port and
  // tag.
  app->post_to_ui([&] { armed = arm_autorun(app); });
  app->drain_ui();
  EXPECT_TRUE(armed);
  ASSERT_TRUE(app->wait_for([&] { return app->evaluated_scripts("main").size() == 1; }));
  EXPECT_EQ(app->evaluated_scripts("main")[0], autorun_probe_script(4321, "run-7"));
}

TEST(SelfTestArming, StaysUnarmedWhenItsThreadCannotBeCreated) {
  // run_without_threads runs the lambda where new threads cannot be created and returns its exit
  // code and text; it returns nothing when it cannot set this up, hence the skip.
  auto outcome = testing::run_without_threads([] {
    ::testing::internal::CaptureStderr();
    // A null app and zero delay suffice because the thread is never created; the call must return
    // false and report the failure on stderr.
    bool started = spawn_autorun_task(nullptr, "script", std::chrono::milliseconds(0));
    std::string err = ::testing::internal::GetCapturedStderr();
    return std::string(started ? "started" : "unarmed") + "|" + err;
  });
  if (!outcome) GTEST_SKIP() << "needs root to take a user whose thread limit can be lowered";
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->text, "unarmed|[velkor] AUTORUN: 无法创建自检线程: Resource temporarily unavailable\n");
}

TEST(SelfTestArming, StaysUnarmedWithoutTheVariableOrWithoutMain) {
  auto app = std::make_shared<platform::FakeApp>();
  {
    // The variable is set but no main window exists yet, so arming fails; armed starts as true so
    // the check proves the call wrote false.
    EnvGuard a("VELKOR_AUTORUN", "1");
    bool armed = true;
    app->post_to_ui([&] { armed = arm_autorun(app); });
    app->drain_ui();
    EXPECT_FALSE(armed) << "no main window";
  }
  app->post_to_ui([&] { ASSERT_TRUE(app->build_window(main_spec())); });
  app->drain_ui();
  // Main now exists but the variable is unset, so arming must fail again and no script may be
  // evaluated.
  EnvGuard a("VELKOR_AUTORUN", std::nullopt);
  bool armed = true;
  app->post_to_ui([&] { armed = arm_autorun(app); });
  app->drain_ui();
  EXPECT_FALSE(armed);
  EXPECT_TRUE(app->evaluated_scripts("main").empty());
}

TEST(SelfTestArming, AnEvaluationWithoutMainDoesNothing) {
  // Evaluating against an app with no windows records neither a script nor any operation.
  platform::FakeApp app;
  eval_autorun_script(app, "document.title = 'x'");
  EXPECT_TRUE(app.evaluated_scripts("main").empty());
  EXPECT_TRUE(app.operations().empty());
}

}  // namespace
}  // namespace velkor
