#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app_context.hpp"
#include "runtime.hpp"

namespace fw {

// One native window with its web view. Every request may fail; callers that do not care drop
// the answer.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual bool set_title(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual bool show() = 0;
    virtual bool unminimize() = 0;
    virtual bool set_focus() = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots: "json"
};

struct DialogRequest {
    std::string title;
    std::optional<std::filesystem::path> directory;  // where the dialog starts
    std::optional<std::string> file_name;            // save dialogs: the proposed name
    std::vector<FileFilter> filters;
};

// Native dialogs. Callable from any thread: on the main thread the call runs the dialog in
// place, elsewhere it is carried to the main thread and the caller waits. nullopt is a cancel.
class DialogPlugin {
  public:
    virtual ~DialogPlugin() = default;
    virtual std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) = 0;
    virtual std::optional<std::filesystem::path> pick_file(const DialogRequest& request) = 0;
    virtual std::optional<std::filesystem::path> save_file(const DialogRequest& request) = 0;
};

// Opening with the system's default programs. An empty answer is success, otherwise the
// system's error text.
class OpenerPlugin {
  public:
    virtual ~OpenerPlugin() = default;
    virtual std::optional<std::string> open_path(const std::filesystem::path& path) = 0;
    virtual std::optional<std::string> open_url(const std::string& url) = 0;
};

// Runs on the main thread; queued work is carried out by the event loop.
class MainThread {
  public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual bool is_current() const = 0;
};

// Shared state keyed by type, each type registered once.
class StateRegistry {
  public:
    template <class T>
    void manage(std::unique_ptr<T> state) {
        auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>());
        if (!inserted) {
            fatal_twice(typeid(T).name());
        }
        it->second = std::shared_ptr<T>(std::move(state));
    }
    template <class T>
    T& get() const {
        return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
    }
    template <class T>
    bool has() const {
        return states_.count(std::type_index(typeid(T))) != 0;
    }

  private:
    [[noreturn]] static void fatal_twice(const char* type_name);
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// What commands, plugins and the setup step see of the running application.
class App {
  public:
    virtual ~App() = default;
    virtual const AppContext& context() const = 0;
    virtual StateRegistry& states() = 0;
    virtual Runtime& runtime() = 0;
    virtual MainThread& main_thread() = 0;
    // The framework's listing of web-view windows; the program has at most one.
    virtual std::vector<Window*> windows() = 0;
    virtual DialogPlugin& dialogs() = 0;
    virtual OpenerPlugin& opener() = 0;
    // The process's own command line, the program path first.
    virtual const std::vector<std::string>& args() const = 0;
    // Ends the event loop and the process with this code.
    virtual void exit(int code) = 0;

    template <class T>
    T& state() {
        return states().get<T>();
    }
};

// The answer of one command call: a JSON value, or the message that rejects the page's
// promise.
struct CommandReply {
    bool ok = true;
    nlohmann::json value;  // the answer, or the message string on failure
    static CommandReply success(nlohmann::json value) { return {true, std::move(value)}; }
    static CommandReply failure(std::string message) { return {false, std::move(message)}; }
};

// One-shot: calling it more than once is a programming error and is ignored after the first.
// The framework carries the reply back to the main thread.
using ReplyFn = std::function<void(CommandReply)>;

struct CommandCall {
    std::string name;
    nlohmann::json args;  // an object, or discarded (null) when the page sent no JSON
    ReplyFn reply;
};

// Returns whether the name was handled; for false the framework answers "not found" itself.
using CommandHandler = std::function<bool(CommandCall call, App& app)>;

// Called with the second launch's arguments (program path first) and its working folder.
using SecondLaunchHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

}  // namespace fw

namespace fw {
// The framework's own rejection for a name that no handler knows.
inline std::string command_not_found_message(const std::string& name) {
    return "Command " + name + " not found";
}
}  // namespace fw
