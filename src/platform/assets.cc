// Stand-in asset table until the front-end build is embedded: one small page.
#include "platform/assets.h"

namespace velkor::platform {
namespace {

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>岚舟 QZ · 直播复盘</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; flex-direction: column;
         font-family: sans-serif; background: #f4f5f7; color: #1f2329; }
  h1 { font-size: 28px; margin: 0 0 12px; }
  p { margin: 4px 0; color: #5f6670; }
</style>
</head>
<body>
<h1>岚舟 QZ · 直播复盘</h1>
<p id="version">&nbsp;</p>
<script type="module">
  const ipc = window.__VELKOR_IPC__;
  if (ipc) ipc.invoke('plugin:app|version').then((v) => {
    document.getElementById('version').textContent = '客户端版本 ' + v;
  }).catch(() => {});
</script>
</body>
</html>
)";

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  if (path == "/index.html") return Asset{std::string(kIndex), std::string(content_type_for(path))};
  return std::nullopt;
}

}  // namespace velkor::platform
