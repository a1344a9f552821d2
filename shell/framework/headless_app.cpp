/*
 * Runs commands without a window, with the calling thread playing the main thread. call hands a
 * command to the handler, whose reply is posted to the queue, then drains that queue until the
 * reply has landed. Other work posted there runs in the same loop, so it advances only while
 * something pumps.
 */
#include "headless_app.hpp"

#include <cstdlib>

namespace fw {

namespace {

// Without a display no dialog can be shown; it behaves as a dialog the user cancelled.
class NoDialogs : public DialogPlugin {
  public:
    std::optional<std::filesystem::path> pick_folder(const DialogRequest&) override { return {}; }
    std::optional<std::filesystem::path> pick_file(const DialogRequest&) override { return {}; }
    std::optional<std::filesystem::path> save_file(const DialogRequest&) override { return {}; }
};

// Answers with an error text, because an empty answer would mean success.
class NoOpener : public OpenerPlugin {
  public:
    std::optional<std::string> open_path(const std::filesystem::path&) override {
        return "no hay un entorno grafico para abrir archivos";
    }
    std::optional<std::string> open_url(const std::string&) override {
        return "no hay un entorno grafico para abrir enlaces";
    }
};

}  // namespace

// A null dialog or opener plugin is replaced here, so both members are set once construction ends.
HeadlessApp::HeadlessApp(AppContext context, std::vector<std::string> args,
                         std::unique_ptr<DialogPlugin> dialogs,
                         std::unique_ptr<OpenerPlugin> opener)
    : context_(std::move(context)),
      args_(std::move(args)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<NoDialogs>()),
      opener_(opener ? std::move(opener) : std::make_unique<NoOpener>()) {}

void HeadlessApp::exit(int code) { std::exit(code); }

void HeadlessApp::Queue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

// Sleeps until there is work. The lock is released on return, before the caller runs the item, so
// that work may itself post.
std::function<void()> HeadlessApp::Queue::take() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !work_.empty(); });
    auto work = std::move(work_.front());
    work_.pop_front();
    return work;
}

// The condition is checked only between items and must become true through queued work, as take
// sleeps on an empty queue.
void HeadlessApp::pump_until(const std::function<bool()>& done) {
    while (!done()) {
        main_.take()();
    }
}

std::optional<CommandReply> HeadlessApp::call(const CommandHandler& handler,
                                              const std::string& name, nlohmann::json args) {
    // Shared rather than local by reference: a second reply may still be queued after this call
    // has returned.
    auto answer = std::make_shared<std::optional<CommandReply>>();
    auto replies = std::make_shared<int>(0);
    ReplyFn reply = [this, answer, replies](CommandReply value) {
        // Replies travel back to the main thread, as in the windowed framework.
        main_.post([answer, replies, value = std::move(value)]() mutable {
            // Counted inside queued work, which runs one item at a time; a second reply makes it 2
            // and is dropped.
            if (++*replies == 1) {
                *answer = std::move(value);
            }
        });
    };
    if (!handler(CommandCall{name, std::move(args), std::move(reply)}, *this)) {
        return std::nullopt;
    }
    // A handler that replied before returning has already queued its answer, so the loop finds it
    // at once.
    pump_until([&] { return answer->has_value(); });
    return *answer;
}

}  // namespace fw
