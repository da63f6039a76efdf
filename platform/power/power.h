// Power services: an assertion that keeps the display awake, and the end actions sleep and shut
// down. `LogindPowerService` talks to systemd-logind on the system bus (an "idle" inhibitor lock
// for the assertion, Suspend and PowerOff for the end actions); `RecordingPowerService` only
// records what it is asked (tests never suspend the machine). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace power {

class PowerService {
 public:
  virtual ~PowerService() = default;
  // An assertion of `type` ("NoDisplaySleepAssertion") at `level` named `name`: its id (above 0),
  // or 0 when it could not be made.
  virtual uint32_t CreateAssertion(const std::string &type, int level, const std::string &name) = 0;
  // False for an id that is not held.
  virtual bool ReleaseAssertion(uint32_t id) = 0;
  // Asks the system to sleep or to shut down; whether the request was sent.
  virtual bool Sleep() = 0;
  virtual bool Shutdown() = 0;
};

class LogindPowerService : public PowerService {
 public:
  ~LogindPowerService() override;
  uint32_t CreateAssertion(const std::string &type, int level, const std::string &name) override;
  bool ReleaseAssertion(uint32_t id) override;
  bool Sleep() override;
  bool Shutdown() override;

 private:
  bool Call(const char *method);
  std::map<uint32_t, int> locks_;  // id -> inhibitor file descriptor
  uint32_t next_id_ = 1;
};

class RecordingPowerService : public PowerService {
 public:
  uint32_t CreateAssertion(const std::string &type, int level, const std::string &name) override;
  bool ReleaseAssertion(uint32_t id) override;
  bool Sleep() override;
  bool Shutdown() override;

  // "create <type> <level> <name>", "release <id>", "sleep", "shutdown", in order.
  std::vector<std::string> calls;
  std::map<uint32_t, std::string> held;  // id -> name
  bool refuse_assertions = false;
  bool refuse_requests = false;

 private:
  uint32_t next_id_ = 1;
};

// The process's service (logind unless a test set another); never null.
PowerService *DefaultPowerService();
// Null restores logind. The caller keeps `service` alive while it is set.
void SetDefaultPowerService(PowerService *service);

}  // namespace power
