#pragma once

#include <thread>

#include "../app.hpp"

namespace fw {

// The main thread of a GLib loop. Work always goes through the loop as an idle source:
// invoking in place would run it on the posting thread whenever that thread can take the
// context, and GTK and WebKit belong to the main one.
class GlibMainThread : public MainThread {
  public:
    void post(std::function<void()> work) override;
    bool is_current() const override { return std::this_thread::get_id() == owner_; }

  private:
    std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace fw
