#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "app.hpp"

namespace kestrova::testing {

// A save dialog that answers what the test set (nullopt: the user cancelled) and remembers
// every request it was shown. The other dialogs are never used by the PDF commands.
class FakeDialogPlugin : public fw::DialogPlugin {
  public:
    void answer_with(std::optional<std::filesystem::path> path) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(path);
    }
    std::vector<fw::DialogRequest> save_requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::optional<std::filesystem::path> pick_folder(const fw::DialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pick_file(const fw::DialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> save_file(const fw::DialogRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return answer_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> answer_;
    std::vector<fw::DialogRequest> requests_;
};

}  // namespace kestrova::testing
