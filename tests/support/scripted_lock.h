#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "install/root_lock.h"

namespace setup::test {

// A named lock whose waits answer from a script (acquired once the script runs out), writing
// "wait" and "release" into a journal the test reads.
class ScriptedLock final : public NamedLock {
 public:
  ScriptedLock(std::vector<std::string>& journal, std::deque<Result<LockWait>> answers = {})
      : journal_(journal), answers_(std::move(answers)) {}

  Result<LockWait> wait(std::chrono::milliseconds) override {
    journal_.push_back("wait");
    if (answers_.empty()) return LockWait::acquired;
    Result<LockWait> answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void release() override { journal_.push_back("release"); }

 private:
  std::vector<std::string>& journal_;
  std::deque<Result<LockWait>> answers_;
};

// A held lock whose release shows in the journal.
inline RootLock journaled_root_lock(std::vector<std::string>& journal) {
  return RootLock(std::make_unique<ScriptedLock>(journal));
}

}  // namespace setup::test
