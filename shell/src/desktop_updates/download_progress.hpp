#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// The progress lines of one installer download. With a total, a line at each new step of 25 %
// (the percentage itself shown, capped at 255); without one, a single line at the first
// non-empty piece; a total of 0 gives none.
class DownloadProgress {
  public:
    // Counts the piece, then answers the line it calls for, if any.
    std::optional<std::string> on_piece(std::size_t length, std::optional<std::uint64_t> total);

  private:
    std::uint64_t received_ = 0;
    std::uint8_t last_step_ = 0;
    bool started_ = false;
};

}  // namespace kestrova
