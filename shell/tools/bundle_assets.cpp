// Build-time tool: compresses every file of the given folders with Brotli into one blob and
// writes the sorted index the program serves from. On the way it writes the one import map of
// the bundled vendor modules into every page that asks for it with the marker comment
// <!-- kestrova:vendor-import-map -->: the vendor's module addresses -> the bundled copies, with
// the SHA-384 digest of each copy as bundled. A new page or a new vendor version is then one
// change to the build's list, never an edit of every page. A page whose module scripts were made
// into one at build time (tools/bundle_page_scripts.mjs) gets its own modules' addresses in the
// same map, from the --page-imports list: "PAGE ADDRESS PATH" lines, each sending a module's own
// address to its re-export from the page's bundle.
//
// Likewise the one site footer: the marker <!-- kestrova:site-footer --> becomes the fragment
// /partials/site-footer.html (a build input, left out of the bundle), its links made relative
// to the page's own folder, so the same page works under the program's scheme and on a plain
// web server. A page may ask for optional blocks of the fragment by name
// (<!-- kestrova:site-footer install-link -->); the fragment marks them with
// <!-- kestrova:site-footer-option NAME --> ... <!-- /kestrova:site-footer-option --> lines.
// The test servers apply the same transform (tests/browser/site_footer.mjs).
//
//   bundle_assets OUT_DIR [--vendor-module=ADDRESS=/vendor/path ...] [--page-imports=FILE]
//                 DIR=/prefix [DIR=/prefix ...]

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

struct ImportLine {
    std::string address;  // what the page's modules import
    std::string path;     // a key of the bundle
};

// The vendor's part of every map: its imports in the list's order, and the digests of the copies.
struct VendorMap {
    std::vector<ImportLine> imports;
    std::vector<ImportLine> integrity;  // the copy's path, its digest
};

VendorMap vendor_map(const std::vector<VendorModule>& modules,
                     const std::map<std::string, fs::path>& files) {
    VendorMap map;
    for (const auto& module : modules) {
        auto file = files.find(module.path);
        if (file == files.end()) {
            throw std::runtime_error("the import map names " + module.path +
                                     ", which is not bundled");
        }
        map.imports.push_back({module.address, module.path});
        map.integrity.push_back({module.path, sha384_digest(read_file(file->second))});
    }
    return map;
}

std::string json_members(const std::vector<ImportLine>& entries) {
    std::ostringstream out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "      " << json_string(entries[i].address) << ": " << json_string(entries[i].path)
            << (i + 1 < entries.size() ? ",\n" : "\n");
    }
    return out.str();
}

// The map as a page carries it: the vendor's imports, then the page's own modules, then the
// digests of the vendor copies.
std::string render_import_map(const VendorMap& vendor, const std::vector<ImportLine>& page) {
    auto imports = vendor.imports;
    imports.insert(imports.end(), page.begin(), page.end());
    return "<script type=\"importmap\">\n  {\n    \"imports\": {\n" + json_members(imports) +
           "    },\n    \"integrity\": {\n" + json_members(vendor.integrity) +
           "    }\n  }\n  </script>";
}

std::string with_import_map(std::string html, const std::string& import_map) {
    for (auto at = html.find(kImportMapMarker); at != std::string::npos;
         at = html.find(kImportMapMarker, at + import_map.size())) {
        html.replace(at, kImportMapMarker.size(), import_map);
    }
    return html;
}

// --- The site footer -------------------------------------------------------------------------

constexpr std::string_view kSiteFooterMarker = "<!-- kestrova:site-footer";
constexpr std::string_view kSiteFooterFragmentKey = "/partials/site-footer.html";
constexpr std::string_view kFooterOptionOpen = "<!-- kestrova:site-footer-option ";
constexpr std::string_view kFooterOptionClose = "<!-- /kestrova:site-footer-option -->";
constexpr std::string_view kCommentEnd = " -->";
constexpr std::string_view kRootPlaceholder = "{{root}}";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool is_option_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at])) ++at;
        auto end = at;
        while (end < text.size() && !is_blank(text[end])) ++end;
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// "/index.html" -> "", "/footer/funciones.html" -> "../": the way back to the site's root from
// the folder the page is served from.
std::string relative_root(std::string_view key) {
    std::string prefix;
    for (std::size_t i = 1; i < key.size(); ++i) {
        if (key[i] == '/') prefix += "../";
    }
    return prefix;
}

// The fragment with the page's optional blocks kept and the others dropped, each link made
// relative to the page's folder, and no trailing line break.
std::string render_site_footer(const std::string& fragment, const std::string& root,
                               const std::vector<std::string>& options) {
    std::string out;
    std::vector<std::string> declared;
    std::optional<std::string> open_block;
    std::size_t line_start = 0;
    while (line_start <= fragment.size()) {
        auto line_end = fragment.find('\n', line_start);
        if (line_end == std::string::npos) line_end = fragment.size();
        std::string_view line(fragment.data() + line_start, line_end - line_start);
        auto text = trimmed(line);
        if (text == kFooterOptionClose) {
            if (!open_block) {
                throw std::runtime_error(std::string(kSiteFooterFragmentKey) +
                                         ": an option block closes that was never opened");
            }
            open_block.reset();
        } else if (text.starts_with(kFooterOptionOpen) && text.ends_with(kCommentEnd)) {
            auto name = trimmed(std::string_view(text).substr(
                kFooterOptionOpen.size(),
                text.size() - kFooterOptionOpen.size() - kCommentEnd.size()));
            if (!is_option_name(name)) {
                throw std::runtime_error(std::string(kSiteFooterFragmentKey) +
                                         ": bad option block name '" + name + "'");
            }
            if (open_block) {
                throw std::runtime_error(std::string(kSiteFooterFragmentKey) + ": option block '" +
                                         name + "' opens inside '" + *open_block + "'");
            }
            open_block = name;
            declared.push_back(name);
        } else if (!open_block ||
                   std::find(options.begin(), options.end(), *open_block) != options.end()) {
            out.append(line);
            out += '\n';
        }
        line_start = line_end + 1;
    }
    if (open_block) {
        throw std::runtime_error(std::string(kSiteFooterFragmentKey) + ": option block '" +
                                 *open_block + "' is never closed");
    }
    for (const auto& option : options) {
        if (std::find(declared.begin(), declared.end(), option) == declared.end()) {
            throw std::runtime_error("the site footer has no option block '" + option + "'");
        }
    }
    while (!out.empty() && is_blank(out.back())) out.pop_back();
    for (auto at = out.find(kRootPlaceholder); at != std::string::npos;
         at = out.find(kRootPlaceholder, at + root.size())) {
        out.replace(at, kRootPlaceholder.size(), root);
    }
    return out;
}

// The page with every site footer marker replaced; each line of the footer after the first is
// indented as the marker was. Throws when the page asks for a footer that cannot be written.
std::string with_site_footer(std::string html, const std::string& key,
                             const std::optional<std::string>& fragment) {
    for (auto at = html.find(kSiteFooterMarker); at != std::string::npos;
         at = html.find(kSiteFooterMarker, at)) {
        auto after = at + kSiteFooterMarker.size();
        if (after >= html.size() || !is_blank(html[after])) {  // another marker's name
            at = after;
            continue;
        }
        auto end = html.find("-->", after);
        if (end == std::string::npos) {
            throw std::runtime_error(key + ": the site footer marker is never closed");
        }
        auto options = split_words(std::string_view(html).substr(after, end - after));
        for (const auto& option : options) {
            if (!is_option_name(option)) {
                throw std::runtime_error(key + ": bad site footer option '" + option + "'");
            }
        }
        if (!fragment) {
            throw std::runtime_error(key + " asks for the site footer, but " +
                                     std::string(kSiteFooterFragmentKey) + " is missing");
        }
        std::string footer;
        try {
            footer = render_site_footer(*fragment, relative_root(key), options);
        } catch (const std::exception& error) {
            throw std::runtime_error(key + ": " + error.what());
        }
        auto line_start = html.rfind('\n', at);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        auto indent = html.substr(line_start, at - line_start);
        if (!std::all_of(indent.begin(), indent.end(),
                         [](char c) { return c == ' ' || c == '\t'; }))
            indent.clear();
        for (auto nl = footer.find('\n'); nl != std::string::npos;
             nl = footer.find('\n', nl + 1 + indent.size())) {
            footer.insert(nl + 1, indent);
        }
        html.replace(at, end + 3 - at, footer);
        at += footer.size();
    }
    return html;
}

// "PAGE ADDRESS PATH" lines -> page key -> its imports: each page and path a key of the bundle,
// no address twice on a page nor one of the vendor's.
std::map<std::string, std::vector<ImportLine>> read_page_imports(
    const fs::path& list, const std::map<std::string, fs::path>& files,
    const std::vector<VendorModule>& vendor) {
    std::ifstream in(list);
    if (!in) throw std::runtime_error("cannot read the page imports " + list.string());
    std::map<std::string, std::vector<ImportLine>> pages;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        auto words = split_words(line);
        if (words.empty()) continue;
        auto where = list.string() + ":" + std::to_string(number) + ": ";
        if (words.size() != 3) throw std::runtime_error(where + "not PAGE ADDRESS PATH");
        const auto& page = words[0];
        ImportLine entry{words[1], words[2]};
        if (!page.ends_with(".html") || !files.contains(page)) {
            throw std::runtime_error(where + page + " is not a bundled page");
        }
        if (!files.contains(entry.path)) {
            throw std::runtime_error(where + entry.path + " is not bundled");
        }
        auto& entries = pages[page];
        auto same_address = [&](const auto& other) { return other.address == entry.address; };
        if (std::any_of(entries.begin(), entries.end(), same_address) ||
            std::any_of(vendor.begin(), vendor.end(), same_address)) {
            throw std::runtime_error(where + page + " maps " + entry.address + " twice");
        }
        entries.push_back(std::move(entry));
    }
    return pages;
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
                     "[--page-imports=FILE] DIR=/prefix...\n";
        return 2;
    }
    fs::path out_dir = argv[1];
    std::map<std::string, fs::path> files;  // sorted by key, later folders win
    std::vector<VendorModule> modules;
    std::optional<fs::path> page_imports_list;
    constexpr std::string_view kModuleOption = "--vendor-module=";
    constexpr std::string_view kPageImportsOption = "--page-imports=";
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
        if (spec.starts_with(kPageImportsOption)) {
            page_imports_list = spec.substr(kPageImportsOption.size());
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
    // The footer fragment is an input of the pages, not a file of its own.
    std::optional<std::string> site_footer;
    if (auto node = files.extract(std::string(kSiteFooterFragmentKey))) {
        site_footer = read_file(node.mapped());
    }
    VendorMap vendor;
    std::map<std::string, std::vector<ImportLine>> page_imports;
    try {
        vendor = vendor_map(modules, files);
        if (page_imports_list) page_imports = read_page_imports(*page_imports_list, files, modules);
    } catch (const std::exception& error) {
        std::cerr << "bundle_assets: " << error.what() << "\n";
        return 1;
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
        auto own_imports = page_imports.find(key);
        if (key.ends_with(".html") && raw.find(kImportMapMarker) != std::string::npos) {
            if (modules.empty() && own_imports == page_imports.end()) {
                std::cerr << "bundle_assets: " << key
                          << " asks for the vendor import map, but no vendor module was given\n";
                return 1;
            }
            raw = with_import_map(std::move(raw),
                                  render_import_map(vendor, own_imports == page_imports.end()
                                                                ? std::vector<ImportLine>{}
                                                                : own_imports->second));
        } else if (own_imports != page_imports.end()) {
            std::cerr << "bundle_assets: " << key
                      << " has modules of its own to map, but no import map marker\n";
            return 1;
        }
        if (key.ends_with(".html") && raw.find(kSiteFooterMarker) != std::string::npos) {
            try {
                raw = with_site_footer(std::move(raw), key, site_footer);
            } catch (const std::exception& error) {
                std::cerr << "bundle_assets: " << error.what() << "\n";
                return 1;
            }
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
