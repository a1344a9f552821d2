#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// Held by the primary instance for the life of the process.
class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
};

struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock;  // set when this process is the primary
    bool forwarded = false;              // set when a running instance got our arguments
    std::optional<std::string> error;    // neither could be done
};

// Called on a background thread with a later start's arguments and working folder.
using InstanceMessageHandler = std::function<void(std::vector<std::string>, std::string)>;

// The lock is named after the identifier and needs no session message bus.
InstanceClaim claim_single_instance(const std::string& identifier,
                                    const std::vector<std::string>& args, const std::string& cwd,
                                    InstanceMessageHandler on_message);

}  // namespace fw
