#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app.hpp"

namespace fw {

// An application without windows: the developer tool and the tests run commands through it.
// The thread that calls pump() is its main thread.
class HeadlessApp : public App {
  public:
    HeadlessApp(AppContext context, std::vector<std::string> args,
                std::unique_ptr<DialogPlugin> dialogs = nullptr,
                std::unique_ptr<OpenerPlugin> opener = nullptr);

    const AppContext& context() const override { return context_; }
    StateRegistry& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }
    MainThread& main_thread() override { return main_; }
    std::vector<Window*> windows() override { return {}; }
    DialogPlugin& dialogs() override { return *dialogs_; }
    OpenerPlugin& opener() override { return *opener_; }
    const std::vector<std::string>& args() const override { return args_; }
    void exit(int code) override;

    // Runs posted work until `done` holds after some work item.
    void pump_until(const std::function<bool()>& done);

    // Calls one command as a page would and waits for its one reply; nullopt when the
    // dispatcher did not know the name.
    std::optional<CommandReply> call(const CommandHandler& handler, const std::string& name,
                                     nlohmann::json args);

  private:
    class Queue : public MainThread {
      public:
        void post(std::function<void()> work) override;
        bool is_current() const override { return std::this_thread::get_id() == owner; }
        std::function<void()> take();
        std::thread::id owner = std::this_thread::get_id();

      private:
        std::mutex mutex_;
        std::condition_variable wake_;
        std::deque<std::function<void()>> work_;
    };

    AppContext context_;
    std::vector<std::string> args_;
    StateRegistry states_;
    Runtime runtime_;
    Queue main_;
    std::unique_ptr<DialogPlugin> dialogs_;
    std::unique_ptr<OpenerPlugin> opener_;
};

}  // namespace fw
