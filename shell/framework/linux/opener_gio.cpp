#include "../plugins.hpp"

namespace fw {

namespace {
class PendingOpener : public OpenerPlugin {
  public:
    std::optional<std::string> open_path(const std::filesystem::path&) override {
        return "no disponible";
    }
    std::optional<std::string> open_url(const std::string&) override { return "no disponible"; }
};
}  // namespace

std::unique_ptr<OpenerPlugin> make_opener_plugin() { return std::make_unique<PendingOpener>(); }

std::string opener_page_script() { return {}; }

}  // namespace fw
