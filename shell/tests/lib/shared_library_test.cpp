#include "lib/shared_library.hpp"

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// The libraries this process has loaded so far, by file name.
std::vector<std::string> loaded_libraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && *info->dlpi_name != '\0') {
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            }
            return 0;
        },
        &names);
    return names;
}

// This process links the program's whole core, as the program does. (First in this test
// program: ctest runs each test in a process of its own, and a run of the whole program reaches
// this one before any test has printed or checked for updates.)
TEST(SharedLibrary, StartLoadsNeitherThePrintingNorTheUpdateLibraries) {
    for (const auto& name : loaded_libraries()) {
        EXPECT_EQ(name.find("libcurl.so"), std::string::npos) << name;
        EXPECT_EQ(name.find("libcups.so"), std::string::npos) << name;
    }
}

TEST(SharedLibrary, OpensOnFirstUseAndNamesWhatIsMissing) {
    auto missing_library = open_shared_library("libkestrova-none.so.0");
    ASSERT_FALSE(missing_library);
    EXPECT_EQ(missing_library.message().rfind(
                  "No se pudo cargar la biblioteca libkestrova-none.so.0: ", 0),
              0u)
        << missing_library.message();

    auto libc = open_shared_library("libc.so.6");
    ASSERT_TRUE(libc) << libc.message();
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strlen) first_absent = nullptr;
    decltype(&std::strlen) second_absent = nullptr;
    LibraryFunctions functions(*libc);
    functions.bind("strlen", length);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("cobro"), 5u);
    EXPECT_TRUE(functions.missing().empty());
    // The first function missing is the one named; the rest do not overwrite it.
    functions.bind("kestrova_first", first_absent).bind("kestrova_second", second_absent);
    EXPECT_EQ(first_absent, nullptr);
    EXPECT_EQ(functions.missing(), "kestrova_first");
}

// A library missing a function is refused whole, every time, with the function's name.
struct Incomplete {
    decltype(&std::strlen) length = nullptr;
    decltype(&std::strlen) absent = nullptr;
};

TEST(SharedLibrary, AnIncompleteLibraryIsRefusedEveryTime) {
    int binds = 0;
    auto load = [&binds] {
        return library_functions_once<Incomplete>(
            "libc.so.6", [&binds](LibraryFunctions& library, Incomplete& found) {
                ++binds;
                library.bind("strlen", found.length).bind("kestrova_absent", found.absent);
            });
    };
    for (int call = 0; call < 2; ++call) {
        auto functions = load();
        ASSERT_FALSE(functions);
        EXPECT_EQ(functions.message(), "La biblioteca libc.so.6 no tiene kestrova_absent");
    }
    EXPECT_EQ(binds, 1);
}

}  // namespace
}  // namespace kestrova
