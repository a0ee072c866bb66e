#pragma once
// One running shell per user data folder. The shell that runs holds a lock in
// that folder for as long as its process lives: the kernel lets go of it when
// the process ends, however it ends, so a shell that died stops no later
// start. Where there is a session bus, it also owns a name there, through
// which a later launch asks it to bring its window to the front. The name is
// drawn from the data folder, so that shells of different homes (two users,
// tests) never meet, even on one bus.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "util/env.hpp"
#include "util/result.hpp"

namespace desktop {

// What the running shell holds. Keep it for the life of the process.
class InstanceHold {
public:
    virtual ~InstanceHold() = default;
    // Main thread: from now on a later launch calls `bring_to_front` with its
    // activation token (empty when its launcher gave none); false says that
    // there is no window to bring (the shell is ending).
    virtual void answer_later_launches(std::function<bool(const std::string& token)> bring_to_front) = 0;
};

// How long a later launch waits for the running shell to answer: it answers
// within a turn of its event loop.
inline constexpr std::chrono::milliseconds INSTANCE_ANSWER_TIMEOUT{10'000};

struct InstanceClaim {
    // Set when this launch is the one shell of the folder.
    std::shared_ptr<InstanceHold> hold;
    // Otherwise another shell runs: whether it brought its window to the
    // front at our asking, and if not, whether it did not answer at all
    // (hung), and why not.
    bool handed_over = false;
    bool not_answering = false;
    std::string why_not;
};

// Decides whether this launch may run: call it before the launch starts an
// engine or touches page storage. An error means that the lock could not be
// made at all (an unwritable data folder).
corvanta::Result<InstanceClaim> claim_instance(const std::string& data_dir,
                                               const corvanta::EnvLookup& env = corvanta::process_env,
                                               std::chrono::milliseconds answer_timeout = INSTANCE_ANSWER_TIMEOUT);

}  // namespace desktop
