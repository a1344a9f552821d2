/*
 * Checks when a download reports progress and what the line says. lines_for plays a whole
 * download, piece by piece, through one DownloadProgress and collects the lines it returns; at
 * builds the Spanish text expected for them. Tests about a single piece call on_piece directly.
 */
#include "desktop_updates/download_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova {
namespace {

std::vector<std::string> lines_for(std::size_t total_bytes, std::size_t piece,
                                   std::optional<std::uint64_t> announced) {
    DownloadProgress progress;
    std::vector<std::string> lines;
    for (std::size_t sent = 0; sent < total_bytes; sent += piece) {
        // The last piece is cut to what remains, so the sizes add up to total_bytes exactly.
        if (auto line = progress.on_piece(std::min(piece, total_bytes - sent), announced)) {
            lines.push_back(*line);
        }
    }
    return lines;
}

std::string at(int percent, int received, int total) {
    return "Descarga updater en progreso: " + std::to_string(percent) + "% (" +
           std::to_string(received) + " / " + std::to_string(total) + " bytes).";
}

TEST(DownloadProgress, OneLinePerNewQuarterShowingThePercentage) {
    EXPECT_EQ(lines_for(1000, 50, 1000),
              (std::vector<std::string>{at(25, 250, 1000), at(50, 500, 1000), at(75, 750, 1000),
                                        at(100, 1000, 1000)}));
    // Steps of 10 % step over 25 and 75, so the line carries the percentage really reached: 30 and
    // 80.
    EXPECT_EQ(lines_for(1000, 100, 1000),
              (std::vector<std::string>{at(30, 300, 1000), at(50, 500, 1000), at(80, 800, 1000),
                                        at(100, 1000, 1000)}));
    EXPECT_EQ(lines_for(1000, 1000, 1000), (std::vector<std::string>{at(100, 1000, 1000)}));
}

TEST(DownloadProgress, MoreThanAnnouncedGoesPast100AndStopsAt255) {
    // The third piece makes 300 of 100 bytes: the percentage is held at 255 while the byte count
    // stays true. The fourth adds no line.
    EXPECT_EQ(lines_for(400, 100, 100),
              (std::vector<std::string>{at(100, 100, 100), at(200, 200, 100), at(255, 300, 100)}));
}

TEST(DownloadProgress, RoundsHalvesAwayFromZero) {
    DownloadProgress half;
    auto line = half.on_piece(49, 200);  // 24.5 % is shown as 25 %
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, at(25, 49, 200));
    DownloadProgress below;
    EXPECT_FALSE(below.on_piece(48, 200));  // 24 %
}

TEST(DownloadProgress, WithoutATotalOnlyTheFirstNonEmptyPieceIsReported) {
    DownloadProgress progress;
    // An empty piece must not use up the one report.
    EXPECT_FALSE(progress.on_piece(0, std::nullopt));
    auto first = progress.on_piece(300, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "Descarga updater iniciada. Bytes recibidos hasta ahora: 300.");
    EXPECT_FALSE(progress.on_piece(300, std::nullopt));
}

// An announced 0 differs from no total: even the first piece stays silent.
TEST(DownloadProgress, AZeroTotalReportsNothing) { EXPECT_TRUE(lines_for(500, 100, 0).empty()); }

}  // namespace
}  // namespace kestrova
