// Build step: turns the hand-written manifest, the shell's permission
// catalogue and the UI build output into one C++ source that defines
// generate_app_context().
//
//   embed_context MANIFEST CATALOGUE OUT.cpp [--dev]
//
// Assets are brotli-compressed and written sorted by key, so the shell can
// look them up by binary search. Permission identifiers are resolved here into
// the plugin command names they allow. The default icon is decoded to RGBA.
// OUT.cpp is only rewritten when its text changes, so an unchanged UI build
// does not relink the app.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "embed_context: " << msg << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(n);
  return out;
}

std::string cxx_string(const std::string& s) { return json(s).dump(); }

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "};\n";
}

std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// "os:default", "shell:allow-open", "fs:deny-read-file" -> plugin command names.
std::set<std::string> resolve(const json& catalogue, const std::string& id, std::set<std::string>& denied) {
  auto colon = id.find(':');
  if (colon == std::string::npos) die("permission without a module: " + id);
  std::string module = id.substr(0, colon), perm = id.substr(colon + 1);
  const auto& mods = catalogue.at("modules");
  if (!mods.contains(module)) die("unknown permission module: " + id);
  const auto& mod = mods.at(module);
  auto full = [&](const std::string& c) { return "plugin:" + module + "|" + c; };
  std::set<std::string> out;
  if (perm == "default") {
    for (const auto& c : mod.at("default")) out.insert(full(c));
    return out;
  }
  for (const auto& c : mod.at("commands")) {
    std::string cmd = c;
    if (perm == "allow-" + dashed(cmd)) out.insert(full(cmd));
    if (perm == "deny-" + dashed(cmd)) denied.insert(full(cmd));
  }
  if (out.empty() && denied.empty()) die("unknown permission: " + id);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: embed_context MANIFEST CATALOGUE OUT.cpp [--dev]");
  const fs::path manifest_path = argv[1];
  const fs::path catalogue_path = argv[2];
  const fs::path out_path = argv[3];
  const bool dev = argc > 4 && std::string(argv[4]) == "--dev";
  const fs::path base = manifest_path.parent_path();

  json m = json::parse(read_file(manifest_path));
  json catalogue = json::parse(read_file(catalogue_path));

  // Assets: every file under the distribution folder, keyed by its path.
  std::vector<std::pair<std::string, std::string>> assets;
  const fs::path dist = fs::weakly_canonical(base / m.at("build").at("frontendDist").get<std::string>());
  if (!dev) {
    if (!fs::exists(dist / "index.html"))
      die("the UI build output " + dist.string() +
          "/index.html is missing: run `npm run build` in ui/ first (scripts/build.sh does), "
          "or configure with -DQUILLORY_DEV_SERVER=ON to load the page from the UI dev server");
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      assets.emplace_back(fs::relative(e.path(), dist).generic_string(), read_file(e.path()));
    }
    std::sort(assets.begin(), assets.end());
  }

  // Permissions: allowed commands per capability, minus explicit denials.
  struct Allowed { std::string command, windows; bool local; };
  std::vector<Allowed> allowed;
  for (const auto& cap : m.at("capabilities")) {
    std::set<std::string> allow, deny;
    for (const auto& p : cap.at("permissions")) {
      auto got = resolve(catalogue, p.get<std::string>(), deny);
      allow.insert(got.begin(), got.end());
    }
    std::string windows;
    for (const auto& w : cap.at("windows")) windows += (windows.empty() ? "" : "|") + w.get<std::string>();
    for (const auto& c : allow)
      if (!deny.count(c)) allowed.push_back({c, "(" + windows + ")", cap.value("local", true)});
  }

  // The default icon, decoded.
  GError* error = nullptr;
  const fs::path icon_path = base / m.at("defaultIcon").get<std::string>();
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(icon_path.c_str(), &error);
  if (!pix) die("cannot decode " + icon_path.string() + ": " + (error ? error->message : "?"));
  GdkPixbuf* rgba_pix = gdk_pixbuf_get_has_alpha(pix) ? g_object_ref(pix) : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  const int iw = gdk_pixbuf_get_width(rgba_pix), ih = gdk_pixbuf_get_height(rgba_pix);
  const int stride = gdk_pixbuf_get_rowstride(rgba_pix);
  const guint8* px = gdk_pixbuf_read_pixels(rgba_pix);
  std::string rgba;
  for (int y = 0; y < ih; ++y) rgba.append(reinterpret_cast<const char*>(px + y * stride), iw * 4);
  g_object_unref(rgba_pix);
  g_object_unref(pix);

  std::ostringstream out;
  out << "// Generated by embed_context from " << manifest_path.filename().string()
      << ". Do not edit.\n#include <cstdint>\n#include \"shell/app_context.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) write_bytes(out, "kAsset" + std::to_string(i), compress(assets[i].second));
  out << "\nconst shell::AssetEntry kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    out << "  {" << cxx_string(assets[i].first) << ", kAsset" << i << ", sizeof kAsset" << i << ", "
        << assets[i].second.size() << "},\n";
  if (assets.empty()) out << "  {\"\", nullptr, 0, 0},\n";
  out << "};\n\n";
  write_bytes(out, "kIcon", rgba);
  out << "\n}  // namespace\n\nnamespace shell {\n\nContext generate_app_context() {\n  Context c;\n";

  const std::string version = m.at("version");
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch) != 3) die("bad version " + version);
  std::string authors;
  for (const auto& a : m.at("authors")) authors += (authors.empty() ? "" : ", ") + a.get<std::string>();
  out << "  c.package = {" << cxx_string(m.at("productName")) << ", " << cxx_string(m.at("identifier")) << ", "
      << cxx_string(version) << ", " << major << ", " << minor << ", " << patch << ", "
      << cxx_string(m.at("description")) << ", " << cxx_string(authors) << "};\n";

  for (const auto& w : m.at("windows")) {
    out << "  {\n    WindowConfig w;\n";
    out << "    w.label = " << cxx_string(w.at("label")) << ";\n";
    out << "    w.title = " << cxx_string(w.value("title", m.at("productName").get<std::string>())) << ";\n";
    out << "    w.url = " << cxx_string(w.value("url", "index.html")) << ";\n";
    out << "    w.width = " << w.value("width", 800.0) << ";\n    w.height = " << w.value("height", 600.0) << ";\n";
    for (auto [key, field] : std::initializer_list<std::pair<const char*, const char*>>{
             {"create", "create"}, {"center", "center"}, {"resizable", "resizable"},
             {"maximizable", "maximizable"}, {"minimizable", "minimizable"}, {"closable", "closable"},
             {"fullscreen", "fullscreen"}, {"maximized", "maximized"}, {"focus", "focus"},
             {"visible", "visible"}, {"decorations", "decorations"}, {"alwaysOnTop", "always_on_top"},
             {"skipTaskbar", "skip_taskbar"}, {"dragDropEnabled", "drag_drop_enabled"},
             {"zoomHotkeysEnabled", "zoom_hotkeys_enabled"}, {"incognito", "incognito"}})
      if (w.contains(key)) out << "    w." << field << " = " << (w.at(key).get<bool>() ? "true" : "false") << ";\n";
    out << "    c.windows.push_back(std::move(w));\n  }\n";
  }
  for (const auto& [name, value] : m.at("plugins").items())
    out << "  c.plugin_config[" << cxx_string(name) << "] = " << cxx_string(value.dump()) << ";\n";
  out << "  c.permissions = PermissionSet({\n";
  for (const auto& a : allowed)
    out << "    {" << cxx_string(a.command) << ", " << cxx_string(a.windows) << ", " << (a.local ? "true" : "false") << "},\n";
  out << "  });\n";
  out << "  c.assets = AssetTable(std::span<const AssetEntry>(kAssets, " << assets.size() << "));\n";
  out << "  c.default_icon = {" << iw << ", " << ih << ", std::span<const std::uint8_t>(kIcon, " << rgba.size() << ")};\n";
  if (dev) out << "  c.dev_url = " << cxx_string(m.at("build").at("devUrl")) << ";\n";
  out << "  return c;\n}\n\n}  // namespace shell\n";

  const std::string text = out.str();
  std::error_code ec;
  if (fs::exists(out_path, ec) && read_file(out_path) == text) return 0;
  fs::create_directories(out_path.parent_path(), ec);
  std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) die("cannot write " + out_path.string());
  return 0;
}
