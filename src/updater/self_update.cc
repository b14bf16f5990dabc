/*
 * Finds a newer signed release on the update endpoints and replaces the running executable with
 * it. make_updater checks the settings and builds an Updater with the parsed key and the current
 * version. check_release asks the endpoints in turn through check_endpoint. download_and_replace
 * streams the release into a StagedFile beside the target, verifies the written file's signature,
 * and only then commits it by renaming it over the target. A StagedFile owns its temporary file
 * and descriptor until commit installs it or discard or the destructor removes it.
 * running_executable and restart_with_exec find the program through /proc and exec it again.
 */
#include "updater/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "core/fs.h"
#include "core/http.h"
#include "core/json.h"
#include "core/text.h"

namespace velkor::updater {
namespace {

// Callers pass only values already checked to be objects. A missing or non-string member is
// nullopt, so optional release fields stay unset.
std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One endpoint: the release document, or nullopt when it is not newer.
Result<std::optional<Release>> check_endpoint(const Updater& u, const std::string& endpoint) {
  // Transport errors, body errors, the HTTP status and the JSON shape are all checked here, and
  // each failure names its stage.
  auto reply = http::send({.url = endpoint, .timeout = u.settings.check_timeout,
                           .connect_timeout = u.settings.connect_timeout});
  if (!reply) return fail("请求更新信息失败: " + reply.error().text());
  if (reply->body_error) return fail("读取更新信息失败: " + reply->body_error->text());
  if (!reply->ok()) return fail("更新信息返回 HTTP " + http_status_text(reply->status));
  auto doc = http::parse_reply_json(reply->text());
  if (!doc) return fail("更新信息不是合法 JSON: " + doc.error());
  if (!doc->is_object()) return fail("更新信息不是 JSON 对象");

  auto version = string_member(*doc, "version");
  if (!version) return fail("更新信息缺少版本号");
  auto parsed = parse_semver(*version);
  if (!parsed) return fail("更新信息的版本号不合法: " + *version);
  // Versions are compared by semantic-version precedence. An equal or older version is a success
  // with no release, not a failure.
  if (compare_precedence(*parsed, u.current) <= 0) return std::optional<Release>{};

  Release r;
  r.version = *version;
  r.notes = string_member(*doc, "notes");
  r.pub_date = string_member(*doc, "pub_date");
  const std::string& target = u.settings.target;
  auto platforms = doc->find("platforms");
  // settings.target names this platform's entry in platforms, and that entry must be an object
  // that holds a url and a signature.
  if (platforms == doc->end() || !platforms->is_object() || !platforms->contains(target) ||
      !(*platforms)[target].is_object())
    return fail("更新信息里没有本平台 (" + target + ") 的下载");
  const Json& entry = (*platforms)[target];
  auto url = string_member(entry, "url");
  if (!url || url->empty()) return fail("更新信息缺少本平台的下载地址");
  auto signature = string_member(entry, "signature");
  if (!signature || signature->empty()) return fail("更新信息缺少本平台的签名");
  r.url = *url;
  r.signature = *signature;
  // size is optional. When present it must be a non-negative integer, and download_and_replace
  // then uses it as the byte cap in place of default_size_limit.
  if (auto size = entry.find("size"); size != entry.end()) {
    if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
      return fail("更新信息里本平台的文件大小不合法");
    r.size = size->get<std::uint64_t>();
  }
  return std::optional<Release>(std::move(r));
}

Result<void> fsync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(err));
  return {};
}

}  // namespace

UpdaterSettings configured_settings() {
  UpdaterSettings s;
  s.endpoints = {std::string(VELKOR_SERVICE_HOST) + "/updates/latest.json"};
  s.pubkey = VELKOR_UPDATER_PUBKEY;
  s.current_version = VELKOR_VERSION;
  return s;
}

Result<Updater> make_updater(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return fail("没有配置更新地址");
  auto key = parse_public_key_setting(settings.pubkey);
  if (!key) return fail(key.error());
  // The running version must parse as semver, or there is nothing to compare against.
  auto current = parse_semver(settings.current_version);
  if (!current) return fail("当前版本号不合法: " + settings.current_version);
  return Updater{settings, *key, *current};
}

Result<std::optional<Release>> check_release(const Updater& updater) {
  std::string last_error;
  // The first endpoint that answers, with or without a release, decides the result. When every
  // endpoint fails, only the last error is reported.
  for (const std::string& endpoint : updater.settings.endpoints) {
    auto outcome = check_endpoint(updater, endpoint);
    if (outcome) return outcome;
    last_error = outcome.error();
  }
  return fail(last_error);
}

Result<void> download_and_replace(const Updater& updater, const Release& release, const DownloadCallbacks& cb,
                                  const std::filesystem::path& target) {
  // The signature is read first: a release whose signature cannot even be read is not downloaded.
  auto signature_file = decode_base64(release.signature);
  if (!signature_file) return fail("更新签名不是合法的 Base64");
  auto staged = StagedFile::create(target);
  if (!staged) return fail(staged.error());

  // A release that declares 1000 bytes fails as soon as more than 1000 arrive, or at once when the
  // head announces more.
  const std::uint64_t cap = release.size.value_or(updater.settings.default_size_limit);
  const std::string too_large = "下载更新失败: 更新文件超过 " + std::to_string(cap) + " 字节的上限";
  const auto stall = updater.settings.stall_limit;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  long refused_status = 0;
  std::string failure;  // set by a handler that ends the exchange
  bool stalled = false;
  auto last_data = std::chrono::steady_clock::now();
  http::Request request{.url = release.url, .connect_timeout = updater.settings.connect_timeout};
  // Each call records whether stall_limit has passed since the head or the last chunk, so later
  // checks can tell a stall from other failures.
  request.should_stop = [&] {
    stalled = std::chrono::steady_clock::now() - last_data >= stall;
    return stalled;
  };
  http::StreamHandlers handlers{
      .on_head =
          [&](const http::Head& head) {
            last_data = std::chrono::steady_clock::now();
            // A non-success status is recorded and the exchange ends before any body is written.
            if (!head.ok()) {
              refused_status = head.status;
              return false;
            }
            total = head.content_length();
            if (total && *total > cap) {
              failure = too_large;
              return false;
            }
            return true;
          },
      .on_chunk =
          [&](std::string_view piece) {
            last_data = std::chrono::steady_clock::now();
            // received never exceeds cap, so cap - received does not wrap. With cap 1000 and
            // received 900, a 150-byte piece is refused because 150 > 100.
            if (piece.size() > cap - received) {
              failure = too_large;
              return false;
            }
            if (auto written = staged->write(piece); !written) {
              failure = written.error();
              return false;
            }
            received += piece.size();
            if (cb.on_chunk) cb.on_chunk(piece.size(), total);
            return true;
          },
  };
  // (count + 999) / 1000 rounds up: 1500 gives 2, and 200 gives 0, which max raises to 1.
  auto stall_text = [&] {
    return std::to_string(std::max<long long>(1, (stall.count() + 999) / 1000)) + " 秒没有收到任何数据";
  };
  auto reply = http::send_streamed(request, handlers);
  // The causes are checked in this order: a transport failure (named as a stall when the stall
  // flag is set), a refused status, a handler's own failure, a stall, then a body error.
  if (!reply) return fail("下载更新失败: " + (stalled ? stall_text() : reply.error().text()));
  if (refused_status) return fail("下载更新失败: HTTP " + http_status_text(refused_status));
  if (!failure.empty()) return fail(failure);
  if (stalled) return fail("下载更新中断: " + stall_text());
  if (reply->body_error) return fail("下载更新中断: " + reply->body_error->text());
  // on_complete fires once the whole body is written, before the signature check.
  if (cb.on_complete) cb.on_complete();

  // The staged file is verified as it lies on disk, so the bytes checked are the bytes commit
  // renames. On any failure the StagedFile destructor deletes it.
  auto verified = verify_file_signature(updater.key, *signature_file, staged->path());
  if (!verified) return fail("签名校验失败: " + verified.error());
  return staged->commit();
}

Result<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  namespace stdfs = std::filesystem;
  // A bare file name is staged in the current folder. The temporary file sits in the target's own
  // folder, so the later rename stays within one file system.
  stdfs::path folder = target.parent_path().empty() ? stdfs::path(".") : target.parent_path();
  std::string tmpl = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkostemp replaces XXXXXX in tmpl, which then holds the real path, and sets close-on-exec so a
  // later execv does not inherit the descriptor.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail("写入新版本失败: " + os_error_text(errno));
  return StagedFile(target, tmpl, fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  // discard closes and unlinks at most once, then clears both, so later calls and the destructor
  // do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<void> StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("写入新版本失败: " + os_error_text(EBADF));
  while (!bytes.empty()) {
    // write may take only part of the buffer. The loop resumes after a partial write and retries
    // on EINTR.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("写入新版本失败: " + os_error_text(errno));
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return {};
}

Result<void> StagedFile::commit() {
  if (fd_ < 0) return fail("写入新版本失败: " + os_error_text(EBADF));
  mode_t mode = 0755;
  struct stat st {};
  // The new file takes the permission bits of the file it replaces, or 0755 when the target cannot
  // be stat'ed.
  if (::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto abandon = [&](std::string what, int err) -> Result<void> {
    discard();
    return fail(what + os_error_text(err));
  };
  if (::fchmod(fd_, mode) != 0) return abandon("写入新版本失败: ", errno);
  // The data is synced before the rename, so the contents reach the disk before the new name can
  // point at them.
  if (::fsync(fd_) != 0) return abandon("写入新版本失败: ", errno);
  // fd_ is cleared before close, so a failed close is not repeated by discard, which still unlinks
  // the temporary file.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return abandon("写入新版本失败: ", errno);
  // rename replaces the target in one step. When it fails, the old executable is left as it was
  // and the staged file is removed.
  if (::rename(path_.c_str(), target_.c_str()) != 0) return abandon("替换程序文件失败: ", errno);
  // The path is cleared so that the destructor does not unlink the installed file.
  path_.clear();
  // The rename is in place; a folder that cannot be synced only loses durability.
  (void)fsync_folder(target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path());
  return {};
}

// Runs the same create, write and commit steps for bytes already in memory.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  auto staged = StagedFile::create(target);
  if (!staged) return fail(staged.error());
  if (auto written = staged->write(bytes); !written) return written;
  return staged->commit();
}

std::filesystem::path running_executable() {
  std::error_code ec;
  // /proc/self/exe names the running binary on Linux. An error gives an empty path, which
  // run_updater_install refuses.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

Result<void> restart_with_exec(const std::filesystem::path& executable) {
  // /proc/self/cmdline holds the current arguments separated by NUL, so the new process starts
  // with the same arguments.
  auto cmdline = read_file("/proc/self/cmdline");
  if (!cmdline) return fail("重启失败: " + cmdline.error());
  std::vector<std::string> args;
  // "app\0--x\0" gives app and --x. The final NUL adds no empty argument, because start then
  // equals the size.
  for (std::size_t start = 0; start < cmdline->size();) {
    std::size_t end = cmdline->find('\0', start);
    if (end == std::string::npos) end = cmdline->size();
    args.push_back(cmdline->substr(start, end - start));
    start = end + 1;
  }
  // An empty command line still gives execv an argv[0].
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  // execv returns only on failure, and errno then holds the cause.
  return fail("重启失败: " + os_error_text(errno));
}

}  // namespace velkor::updater
