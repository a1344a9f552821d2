// Build-time tool: compresses every file of the given folders with Brotli into one blob and
// writes the sorted index the program serves from.
//
//   bundle_assets OUT_DIR DIR=/prefix [DIR=/prefix ...]

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string compress(const std::string& input) {
    std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               input.size(), reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bundle_assets OUT_DIR DIR=/prefix...\n";
        return 2;
    }
    fs::path out_dir = argv[1];
    std::map<std::string, fs::path> files;  // sorted by key, later folders win
    for (int i = 2; i < argc; ++i) {
        std::string spec = argv[i];
        auto eq = spec.find('=');
        fs::path root = spec.substr(0, eq);
        std::string prefix = eq == std::string::npos ? "" : spec.substr(eq + 1);
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        if (!fs::is_directory(root)) {
            std::cerr << "bundle_assets: not a folder: " << root << "\n";
            return 1;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            auto rel = fs::relative(entry.path(), root).generic_string();
            files[prefix + "/" + rel] = entry.path();
        }
    }
    fs::create_directories(out_dir);
    std::ofstream blob(out_dir / "assets.bin", std::ios::binary);
    std::ostringstream index;
    index << "#include \"asset_bundle.hpp\"\n\n"
          << "asm(\".section .rodata\\n.balign 16\\n.global kestrova_asset_blob\\n"
          << "kestrova_asset_blob:\\n.incbin \\\"" << (out_dir / "assets.bin").generic_string()
          << "\\\"\\n.byte 0\\n.previous\\n\");\n"
          << "extern \"C\" const unsigned char kestrova_asset_blob[];\n\n"
          << "namespace fw {\nnamespace {\nconstexpr AssetEntry kEntries[] = {\n";
    std::size_t offset = 0;
    for (const auto& [key, path] : files) {
        auto raw = read_file(path);
        auto packed = compress(raw);
        blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        index << "    {" << cpp_string(key) << ", " << offset << "u, " << packed.size() << "u, "
              << raw.size() << "u},\n";
        offset += packed.size();
    }
    index << "};\n}  // namespace\n\n"
          << "std::span<const AssetEntry> asset_table() { return kEntries; }\n"
          << "const std::uint8_t* asset_blob() { return kestrova_asset_blob; }\n"
          << "}  // namespace fw\n";
    blob.close();
    std::ofstream(out_dir / "assets_index.cpp") << index.str();
    std::cout << "bundled " << files.size() << " files, " << offset << " compressed bytes\n";
    return 0;
}
