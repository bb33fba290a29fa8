// Each layer includes only the layers below it, and the check is reached
// through its one public header: read from the sources' own #include lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cvt {
namespace {

namespace fs = std::filesystem;

// The folders under src/ that the project's own includes of `folder` may
// name (besides the folder itself).
struct Layer {
  const char* folder;
  std::set<std::string> below;
};

const std::vector<Layer>& layers() {
  static const std::vector<Layer> kLayers = {
      {"platform", {}},
      {"db", {"platform"}},
      {"demo", {"db", "platform"}},
      {"steps", {"db", "platform"}},
      {"members", {"steps", "db", "platform"}},
      {"check", {"steps", "members", "db", "platform"}},
      // The window (app/qt) is a front end over the app; the app's own
      // files know nothing of it.
      {"app", {"check", "steps", "members", "db", "platform"}},
  };
  return kLayers;
}

// The quoted includes of every source and header file below `dir` (and
// not below `skip`), each as the file and what it includes.
std::vector<std::pair<std::string, std::string>> includesBelow(const fs::path& dir,
                                                               const fs::path& skip = {}) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") ||
        (!skip.empty() && entry.path().string().rfind(skip.string(), 0) == 0)) {
      continue;
    }
    std::ifstream in(entry.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, kInclude)) {
        out.emplace_back(entry.path().string(), m[1].str());
      }
    }
  }
  return out;
}

const fs::path kSources = fs::path(CONVERT_SOURCE_DIR) / "src";

TEST(Layers, EachIncludesOnlyItselfAndTheLayersBelow) {
  for (const Layer& layer : layers()) {
    SCOPED_TRACE(layer.folder);
    const auto found = includesBelow(kSources / layer.folder, kSources / "app" / "qt");
    EXPECT_FALSE(found.empty());
    for (const auto& [file, included] : found) {
      const auto slash = included.find('/');
      if (slash == std::string::npos) {
        continue;  // a header beside the file
      }
      const std::string top = included.substr(0, slash);
      const bool window = included.rfind("app/qt/", 0) == 0;
      EXPECT_TRUE((top == layer.folder && !window) || layer.below.count(top) == 1)
          << file << " includes " << included;
    }
  }
}

TEST(Layers, TheCheckIsReachedOnlyThroughItsPublicHeader) {
  for (const char* folder : {"app", "main"}) {
    for (const auto& [file, included] : includesBelow(kSources / folder)) {
      if (included.rfind("check/", 0) == 0) {
        EXPECT_EQ(included, "check/check.h") << file;
      }
    }
  }
}

}  // namespace
}  // namespace cvt
