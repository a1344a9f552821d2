// Build-time tool: compresses every file of the given folders with Brotli into one blob and
// writes the sorted index the program serves from. On the way it writes the one import map of
// the bundled vendor modules into every page that asks for it with the marker comment
// <!-- kestrova:vendor-import-map -->: the vendor's module addresses -> the bundled copies, with
// the SHA-384 digest of each copy as bundled. A new page or a new vendor version is then one
// change to the build's list, never an edit of every page.
//
//   bundle_assets OUT_DIR [--vendor-module=ADDRESS=/vendor/path ...] DIR=/prefix [DIR=/prefix ...]

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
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

constexpr std::string_view kImportMapMarker = "<!-- kestrova:vendor-import-map -->";

struct VendorModule {
    std::string address;  // the vendor's own module address, as the pages import it
    std::string path;     // the bundled copy, a key of the bundle
};

std::string sha384_digest(const std::string& content) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), hash, &length, EVP_sha384(), nullptr) != 1) {
        throw std::runtime_error("sha384 failed");
    }
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), hash,
                                  static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(written));
    return "sha384-" + base64;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The map as the pages carry it: imports in the list's order, then the digests of the copies.
std::string render_import_map(const std::vector<VendorModule>& modules,
                              const std::map<std::string, fs::path>& files) {
    std::ostringstream imports;
    std::ostringstream integrity;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto& module = modules[i];
        auto file = files.find(module.path);
        if (file == files.end()) {
            throw std::runtime_error("the import map names " + module.path +
                                     ", which is not bundled");
        }
        const char* separator = i + 1 < modules.size() ? ",\n" : "\n";
        imports << "      " << json_string(module.address) << ": " << json_string(module.path)
                << separator;
        integrity << "      " << json_string(module.path) << ": "
                  << json_string(sha384_digest(read_file(file->second))) << separator;
    }
    return "<script type=\"importmap\">\n  {\n    \"imports\": {\n" + imports.str() +
           "    },\n    \"integrity\": {\n" + integrity.str() + "    }\n  }\n  </script>";
}

std::string with_import_map(std::string html, const std::string& import_map) {
    for (auto at = html.find(kImportMapMarker); at != std::string::npos;
         at = html.find(kImportMapMarker, at + import_map.size())) {
        html.replace(at, kImportMapMarker.size(), import_map);
    }
    return html;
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
        std::cerr << "usage: bundle_assets OUT_DIR [--vendor-module=ADDRESS=/vendor/path...] "
                     "DIR=/prefix...\n";
        return 2;
    }
    fs::path out_dir = argv[1];
    std::map<std::string, fs::path> files;  // sorted by key, later folders win
    std::vector<VendorModule> modules;
    constexpr std::string_view kModuleOption = "--vendor-module=";
    for (int i = 2; i < argc; ++i) {
        std::string spec = argv[i];
        if (spec.starts_with(kModuleOption)) {
            // The address may hold '=' (a query); the bundled path never does.
            auto entry = spec.substr(kModuleOption.size());
            auto split = entry.rfind('=');
            if (split == std::string::npos || split == 0 || split + 1 == entry.size()) {
                std::cerr << "bundle_assets: bad vendor module: " << entry << "\n";
                return 2;
            }
            modules.push_back({entry.substr(0, split), entry.substr(split + 1)});
            continue;
        }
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
    std::string import_map;
    if (!modules.empty()) {
        try {
            import_map = render_import_map(modules, files);
        } catch (const std::exception& error) {
            std::cerr << "bundle_assets: " << error.what() << "\n";
            return 1;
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
        if (key.ends_with(".html") && raw.find(kImportMapMarker) != std::string::npos) {
            if (import_map.empty()) {
                std::cerr << "bundle_assets: " << key
                          << " asks for the vendor import map, but no vendor module was given\n";
                return 1;
            }
            raw = with_import_map(std::move(raw), import_map);
        }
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
