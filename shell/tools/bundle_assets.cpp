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
#include <cctype>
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

// Module preloads: every page lists, before </head>, the modules its module scripts reach through
// static imports, so the web view fetches and compiles the whole graph while it parses the page
// instead of discovering it one level at a time. Dynamic import() is left to run time. The
// Chromium test servers apply the same rules (tests/browser/module_preload.mjs).

bool is_identifier_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// Skips white space and comments from `at`; answers the next position.
std::size_t skip_blank(std::string_view s, std::size_t at) {
    while (at < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[at]))) {
            ++at;
        } else if (s.substr(at, 2) == "//") {
            at = s.find('\n', at);
            if (at == std::string_view::npos) return s.size();
        } else if (s.substr(at, 2) == "/*") {
            at = s.find("*/", at + 2);
            if (at == std::string_view::npos) return s.size();
            at += 2;
        } else {
            break;
        }
    }
    return at;
}

// A quoted string at `at`; its end (after the quote) or npos when unterminated.
std::size_t string_end(std::string_view s, std::size_t at) {
    char quote = s[at];
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == quote) {
            return i + 1;
        } else if (s[i] == '\n' && quote != '`') {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

std::size_t identifier_end(std::string_view s, std::size_t at) {
    while (at < s.size() && is_identifier_byte(s[at])) ++at;
    return at;
}

// The module named by the declaration that starts after `import` or `export` at `at`, when it is a
// static import or re-export without import attributes.
std::optional<std::string> declaration_specifier(std::string_view s, std::size_t at,
                                                 bool is_import) {
    at = skip_blank(s, at);
    if (at >= s.size()) return std::nullopt;
    auto literal = [&](std::size_t from) -> std::optional<std::string> {
        auto end = string_end(s, from);
        if (end == std::string_view::npos) return std::nullopt;
        auto after = skip_blank(s, end);
        auto word = s.substr(after, identifier_end(s, after) - after);
        if (word == "with" || word == "assert") return std::nullopt;
        auto text = std::string(s.substr(from + 1, end - from - 2));
        if (text.find('\\') != std::string::npos) return std::nullopt;
        return text;
    };
    if (is_import && (s[at] == '"' || s[at] == '\'')) return literal(at);
    if (!is_import && s[at] != '*' && s[at] != '{') return std::nullopt;
    int braces = 0;
    while (at < s.size()) {
        at = skip_blank(s, at);
        if (at >= s.size()) return std::nullopt;
        char c = s[at];
        if (c == '{') {
            ++braces;
            ++at;
        } else if (c == '}') {
            if (--braces < 0) return std::nullopt;
            ++at;
        } else if (c == '*' || c == ',') {
            ++at;
        } else if ((c == '"' || c == '\'') && braces > 0) {
            at = string_end(s, at);
            if (at == std::string_view::npos) return std::nullopt;
        } else if (is_identifier_byte(c)) {
            auto end = identifier_end(s, at);
            auto word = s.substr(at, end - at);
            at = end;
            if (braces == 0 && word == "from") {
                auto next = skip_blank(s, at);
                if (next < s.size() && (s[next] == '"' || s[next] == '\'')) return literal(next);
            }
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool regex_may_follow_word(std::string_view word) {
    static constexpr std::string_view kWords[] = {"return", "typeof", "instanceof", "in",    "of",
                                                  "new",    "delete", "void",       "throw", "case",
                                                  "do",     "else",   "yield",      "await"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// The specifiers of a module's static imports and re-exports, in source order.
std::vector<std::string> static_import_specifiers(std::string_view s) {
    std::vector<std::string> found;
    std::vector<char> nesting;  // '{' for a brace, '`' for a template's ${ }
    bool regex_allowed = true;
    char previous = '\0';  // the last significant character, to tell `x.import` apart
    std::size_t i = 0;
    auto template_rest = [&](std::size_t from) {
        for (std::size_t k = from; k < s.size(); ++k) {
            if (s[k] == '\\') {
                ++k;
            } else if (s[k] == '`') {
                return k + 1;
            } else if (s[k] == '$' && k + 1 < s.size() && s[k + 1] == '{') {
                nesting.push_back('`');
                return k + 2;
            }
        }
        return s.size();
    };
    while (i < s.size()) {
        i = skip_blank(s, i);
        if (i >= s.size()) break;
        char c = s[i];
        if (c == '"' || c == '\'') {
            auto end = string_end(s, i);
            i = end == std::string_view::npos ? s.size() : end;
            regex_allowed = false;
        } else if (c == '`') {
            i = template_rest(i + 1);
            regex_allowed = false;
        } else if (c == '/' && regex_allowed) {
            bool in_class = false;
            for (++i; i < s.size() && s[i] != '\n'; ++i) {
                if (s[i] == '\\') {
                    ++i;
                } else if (s[i] == '[') {
                    in_class = true;
                } else if (s[i] == ']') {
                    in_class = false;
                } else if (s[i] == '/' && !in_class) {
                    break;
                }
            }
            i = identifier_end(s, i + 1);
            regex_allowed = false;
        } else if (is_identifier_byte(c)) {
            auto end = identifier_end(s, i);
            auto word = s.substr(i, end - i);
            if (nesting.empty() && previous != '.' && (word == "import" || word == "export")) {
                if (auto specifier = declaration_specifier(s, end, word == "import")) {
                    found.push_back(*specifier);
                }
            }
            regex_allowed = regex_may_follow_word(word);
            i = end;
        } else {
            if (c == '{') {
                nesting.push_back('{');
            } else if (c == '}') {
                bool closes_template = !nesting.empty() && nesting.back() == '`';
                if (!nesting.empty()) nesting.pop_back();
                if (closes_template) {
                    i = template_rest(i + 1);
                    regex_allowed = false;
                    previous = '`';
                    continue;
                }
            }
            regex_allowed = c != ')' && c != ']';
            ++i;
        }
        previous = c;
    }
    return found;
}

// A path of the bundle for a specifier met in `base` (a bundle path), or nothing when it leaves
// the bundle: relative and absolute paths resolve against the base; other names only through the
// import map.
std::optional<std::string> resolve_module_path(const std::string& specifier,
                                               const std::string& base,
                                               const std::vector<VendorModule>& modules,
                                               bool bare_is_relative) {
    for (const auto& module : modules) {
        if (module.address == specifier) return module.path;
    }
    if (specifier.empty() || specifier.find_first_of("?#%\\") != std::string::npos ||
        specifier.starts_with("//")) {
        return std::nullopt;
    }
    bool relative = specifier.starts_with("./") || specifier.starts_with("../");
    if (!relative && !specifier.starts_with("/")) {
        auto colon = specifier.find(':');
        if (!bare_is_relative || (colon != std::string::npos && colon < specifier.find('/'))) {
            return std::nullopt;
        }
        relative = true;
    }
    std::string joined = relative ? base.substr(0, base.rfind('/') + 1) + specifier : specifier;
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= joined.size()) {
        auto slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        auto part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string path;
    for (const auto& part : parts) path += "/" + part;
    return path;
}

struct PageModuleScript {
    std::string src;  // the src attribute, or empty for an inline script
    std::string inline_source;
};

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The page's module scripts, in document order, outside comments.
std::vector<PageModuleScript> page_module_scripts(std::string_view html) {
    std::vector<PageModuleScript> scripts;
    std::size_t at = 0;
    while (at < html.size()) {
        auto comment = html.find("<!--", at);
        auto tag = html.find("<script", at);
        if (tag == std::string_view::npos) break;
        if (comment != std::string_view::npos && comment < tag) {
            auto close = html.find("-->", comment + 4);
            if (close == std::string_view::npos) break;
            at = close + 3;
            continue;
        }
        auto tag_end = html.find('>', tag);
        if (tag_end == std::string_view::npos) break;
        std::map<std::string, std::string> attributes;
        for (std::size_t i = tag + 7; i < tag_end;) {
            while (i < tag_end &&
                   (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/'))
                ++i;
            auto name_start = i;
            while (i < tag_end && html[i] != '=' &&
                   !std::isspace(static_cast<unsigned char>(html[i])))
                ++i;
            auto name = lower(std::string(html.substr(name_start, i - name_start)));
            std::string value;
            if (i < tag_end && html[i] == '=') {
                ++i;
                if (i < tag_end && (html[i] == '"' || html[i] == '\'')) {
                    auto quote = html[i];
                    auto close = html.find(quote, i + 1);
                    if (close == std::string_view::npos || close > tag_end) close = tag_end;
                    value = std::string(html.substr(i + 1, close - i - 1));
                    i = close + 1;
                } else {
                    auto value_start = i;
                    while (i < tag_end && !std::isspace(static_cast<unsigned char>(html[i]))) ++i;
                    value = std::string(html.substr(value_start, i - value_start));
                }
            }
            if (!name.empty()) attributes.emplace(name, value);
        }
        auto close = html.find("</script", tag_end);
        if (close == std::string_view::npos) close = html.size();
        if (lower(attributes["type"]) == "module") {
            if (attributes.contains("src")) {
                scripts.push_back({attributes["src"], ""});
            } else {
                scripts.push_back({"", std::string(html.substr(tag_end + 1, close - tag_end - 1))});
            }
        }
        at = close;
    }
    return scripts;
}

// The bundle paths of every module the page's module scripts reach through static imports, in
// the order they are found (breadth first, entries in document order); each once.
std::vector<std::string> module_preload_paths(const std::string& page, const std::string& html,
                                              const std::map<std::string, fs::path>& files,
                                              const std::vector<VendorModule>& modules) {
    std::vector<std::string> order;
    std::vector<std::string> queue;
    auto enqueue = [&](const std::optional<std::string>& path) {
        if (!path || !files.contains(*path)) return;
        if (std::find(queue.begin(), queue.end(), *path) == queue.end()) queue.push_back(*path);
    };
    for (const auto& script : page_module_scripts(html)) {
        if (!script.src.empty()) {
            enqueue(resolve_module_path(script.src, page, modules, true));
        } else {
            for (const auto& specifier : static_import_specifiers(script.inline_source)) {
                enqueue(resolve_module_path(specifier, page, modules, false));
            }
        }
    }
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const auto path = queue[next];
        order.push_back(path);
        for (const auto& specifier : static_import_specifiers(read_file(files.at(path)))) {
            enqueue(resolve_module_path(specifier, path, modules, false));
        }
    }
    return order;
}

// The page with one preload line per module before </head>; a vendor copy carries the digest
// that the import map gives it.
std::string with_module_preloads(std::string html, const std::vector<std::string>& paths,
                                 const std::map<std::string, fs::path>& files,
                                 const std::vector<VendorModule>& modules) {
    auto head_end = html.find("</head>");
    if (paths.empty() || head_end == std::string::npos) return html;
    std::string links;
    for (const auto& path : paths) {
        links += "  <link rel=\"modulepreload\" href=\"" + path + "\"";
        bool vendor = std::any_of(modules.begin(), modules.end(),
                                  [&](const VendorModule& m) { return m.path == path; });
        if (vendor) links += " integrity=\"" + sha384_digest(read_file(files.at(path))) + "\"";
        links += ">\n";
    }
    html.insert(head_end, links);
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
        if (key.ends_with(".html")) {
            raw = with_module_preloads(
                std::move(raw), module_preload_paths(key, raw, files, modules), files, modules);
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
