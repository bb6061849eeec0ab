#include "app/service_application.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <functional>

namespace pagora {
namespace {

class FakeApplication : public ServiceApplication {
 public:
  explicit FakeApplication(int initialise_result = 0)
      : ServiceApplication("Pagora"), initialise_result_(initialise_result) {}

  int Initialise(int argc, char* argv[]) override {
    initialise_argc = argc;
    initialise_argv = argv;
    return initialise_result_;
  }
  int Run() override {
    ++runs;
    running_at_start = Running();
    return run ? run(*this) : 0;
  }

  std::function<int(FakeApplication&)> run;
  int initialise_argc = -1;
  char** initialise_argv = nullptr;
  int runs = 0;
  bool running_at_start = false;

 private:
  const int initialise_result_;
};

bool HasDefaultAction(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

TEST(ServiceApplicationTest, WithoutAnInstanceTheProgramCannotRun) {
  ASSERT_EQ(ServiceApplication::Instance(), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ServiceApplication::Main(0, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't run. No ServiceApplication instants created\n");
}

TEST(ServiceApplicationTest, OnlyOneInstancePerProcess) {
  FakeApplication first;
  EXPECT_EQ(ServiceApplication::Instance(), &first);
  EXPECT_EQ(first.ServiceName(), "Pagora");
  {
    testing::internal::CaptureStderr();
    FakeApplication second;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Only one instantce of ServiceApplication allowed\n");
    EXPECT_EQ(ServiceApplication::Instance(), &first);
  }
  // The refused object's end leaves the instance in place.
  EXPECT_EQ(ServiceApplication::Instance(), &first);
}

TEST(ServiceApplicationTest, InstanceEndsWithItsObject) {
  { FakeApplication application; }
  EXPECT_EQ(ServiceApplication::Instance(), nullptr);
}

TEST(ServiceApplicationTest, ANonZeroInitialiseEndsTheProgramWithoutRunning) {
  FakeApplication application(1);
  char name[] = "pagorad";
  char sw[] = "-i";
  char* argv[] = {name, sw, nullptr};
  EXPECT_EQ(ServiceApplication::Main(2, argv), 1);
  EXPECT_EQ(application.initialise_argc, 2);
  EXPECT_EQ(application.initialise_argv, argv);
  EXPECT_EQ(application.runs, 0);
}

TEST(ServiceApplicationTest, InitialiseCanEndTheProgramSuccessfullyWithoutRunning) {
  FakeApplication application(ServiceApplication::kEndSuccessfully);
  char name[] = "pagorad";
  char sw[] = "--help";
  char* argv[] = {name, sw, nullptr};
  EXPECT_EQ(ServiceApplication::Main(2, argv), 0);
  EXPECT_EQ(application.runs, 0);
}

TEST(ServiceApplicationTest, RunRunsWithTheFlagSetAndGivesTheExitCode) {
  FakeApplication application;
  application.run = [](FakeApplication& self) {
    EXPECT_FALSE(HasDefaultAction(SIGTERM));  // the stop signals are handled meanwhile
    self.RequestStop();
    EXPECT_FALSE(self.Running());
    return 7;
  };
  EXPECT_FALSE(application.Running());
  EXPECT_EQ(ServiceApplication::Main(1, nullptr), 7);
  EXPECT_EQ(application.runs, 1);
  EXPECT_TRUE(application.running_at_start);
  EXPECT_FALSE(application.Running());
}

TEST(ServiceApplicationTest, StopSignalsClearTheRunningFlag) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ASSERT_TRUE(HasDefaultAction(signal_number));
    FakeApplication application;
    bool stopped_by_signal = false;
    application.run = [&](FakeApplication& self) {
      raise(signal_number);
      stopped_by_signal = !self.Running();
      // A peer closing its socket raises SIGPIPE; it must not end the program.
      raise(SIGPIPE);
      return 0;
    };
    EXPECT_EQ(ServiceApplication::Main(1, nullptr), 0);
    EXPECT_TRUE(stopped_by_signal);
    // Outside Run the signals have their previous actions again.
    EXPECT_TRUE(HasDefaultAction(signal_number));
    EXPECT_TRUE(HasDefaultAction(SIGPIPE));
  }
}

}  // namespace
}  // namespace pagora
