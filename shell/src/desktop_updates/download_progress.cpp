/*
 * Adds up the bytes of a download and turns them into a few progress lines, using the running
 * count and the last step or started flag kept between calls.
 */
#include "download_progress.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::optional<std::string> DownloadProgress::on_piece(std::size_t length,
                                                      std::optional<std::uint64_t> total) {
    received_ += length;
    if (total && *total > 0) {
        double exact = static_cast<double>(received_) / static_cast<double>(*total) * 100.0;
        auto percentage = static_cast<std::uint8_t>(std::clamp(std::round(exact), 0.0, 255.0));
        // Integer division rounds down to a multiple of 25: 49 gives 25, 76 gives 75. A piece that
        // jumps from 20 % to 80 % gives one line, for step 75.
        auto step = static_cast<std::uint8_t>(percentage / 25 * 25);
        if (step >= 25 && step > last_step_) {
            last_step_ = step;
            return "Descarga updater en progreso: " + std::to_string(percentage) + "% (" +
                   std::to_string(received_) + " / " + std::to_string(*total) + " bytes).";
        }
        return std::nullopt;
    }
    if (!total && length > 0 && !started_) {
        started_ = true;
        return "Descarga updater iniciada. Bytes recibidos hasta ahora: " +
               std::to_string(received_) + ".";
    }
    return std::nullopt;
}

}  // namespace kestrova
