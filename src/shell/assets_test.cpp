#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tembrel::shell {
namespace {

class MapTable final : public AssetTable {
 public:
  explicit MapTable(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::string> paths() const override { return {}; }
  std::vector<std::string> script_hashes() const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

const MapTable kTable({{"/index.html", "PAGE"},
                       {"/assets/app.js", "JS"},
                       {"/docs.html", "DOCS"},
                       {"/guide/index.html", "GUIDE"},
                       {"/a b.json", "SPACED"}});

TEST(ServeAsset, LooksUpThenFallsBackInOrder) {
  struct Case {
    const char* request;
    const char* served_path;
    const char* body;
  } cases[] = {
      {"index.html", "/index.html", "PAGE"},
      {"/", "/index.html", "PAGE"},
      {"", "/index.html", "PAGE"},
      {"/index.html", "/index.html", "PAGE"},
      {"/welcome", "/index.html", "PAGE"},
      {"/idle?standby=1", "/index.html", "PAGE"},
      {"/notes?project_id=42", "/index.html", "PAGE"},
      {"/assets/app.js", "/assets/app.js", "JS"},
      {"/assets/app.js?v=2", "/assets/app.js", "JS"},
      {"/assets/missing.css", "/index.html", "PAGE"},  // a missing style sheet gets the page, not an error
      {"/docs", "/docs.html", "DOCS"},
      {"/docs/", "/docs.html", "DOCS"},
      {"/guide", "/guide/index.html", "GUIDE"},
      {"/a%20b.json", "/a b.json", "SPACED"},
      {"/%2e%2e/etc/passwd", "/index.html", "PAGE"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(kTable, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served_path) << c.request;
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), c.body) << c.request;
  }
}

TEST(ServeAsset, NothingOnlyWithoutAPage) {
  MapTable empty({});
  EXPECT_FALSE(serve_asset(empty, "/welcome"));
}

TEST(ServeAsset, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},        {"/assets/index-x.css", "text/css"},
               {"/assets/index-x.js", "text/javascript"}, {"/vite.svg", "image/svg+xml"},
               {"/playstore.png", "image/png"},     {"/licenses.json", "application/json"},
               {"/dir.v2/file", "text/html"}};
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace tembrel::shell
