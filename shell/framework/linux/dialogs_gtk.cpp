#include "../plugins.hpp"

namespace fw {

namespace {
class PendingDialogs : public DialogPlugin {
  public:
    std::optional<std::filesystem::path> pick_folder(const DialogRequest&) override { return {}; }
    std::optional<std::filesystem::path> pick_file(const DialogRequest&) override { return {}; }
    std::optional<std::filesystem::path> save_file(const DialogRequest&) override { return {}; }
};
}  // namespace

std::unique_ptr<DialogPlugin> make_dialog_plugin(MainThread&) {
    return std::make_unique<PendingDialogs>();
}

}  // namespace fw
