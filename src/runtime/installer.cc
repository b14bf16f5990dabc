// The install task: manifest, then download, verification and placement of each component, then
// the .version marker; exactly one closing record at the end.
#include "runtime/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/fs.h"
#include "core/http.h"
#include "core/text.h"
#include "runtime/layout.h"

namespace velkor::installer {
namespace {

using Clock = std::chrono::steady_clock;

// A progress record is sent each time this many bytes more have arrived.
constexpr std::uint64_t kProgressEvery = 512 * 1024;
constexpr int kAttemptsPerSource = 3;

// Swallows every exception from the receiver, so neither a progress record nor the closing record
// can end the task early; install_runtime counts on this to emit its closing record after it has
// already cleared the running flag.
void send(const EmitRecord& emit, const Json& record) {
  try {
    emit(record);
  } catch (...) {
    // a failure to emit is ignored
  }
}

// Every stage record carries the component's listed size as "total", whatever "done" says, so a
// listener can show progress against the manifest's figure.
void stage(const EmitRecord& emit, const Component& c, std::string_view state, std::uint64_t pct, std::uint64_t done) {
  send(emit, Json{{"t", "stage"}, {"id", c.id}, {"state", state}, {"pct", pct}, {"done", done}, {"total", c.bytes}});
}

// Marks a state reached in full (100 percent, done equal to the listed size); used for verify,
// extract and ok, and for skipped components.
void stage_full(const EmitRecord& emit, const Component& c, std::string_view state) {
  stage(emit, c, state, 100, c.bytes);
}

// Rounds up to whole seconds with a floor of 1: 60000 ms gives 60, 1500 ms gives 2, 0 ms gives 1.
std::string stall_text(std::chrono::milliseconds limit) {
  auto secs = std::max<long long>(1, (limit.count() + 999) / 1000);
  return std::to_string(secs) + " 秒没有收到任何数据";
}

// A source that sends more than the manifest says its file holds.
std::string too_much_text(const std::string& host, std::uint64_t got, std::uint64_t bytes) {
  return host + " 发来的数据比清单写的多（至少 " + std::to_string(got) + " 字节，应为 " + std::to_string(bytes) +
         "）——这个下载源的文件和清单对不上";
}

std::string short_text(std::uint64_t done, std::uint64_t bytes) {
  return "下到 " + std::to_string(done) + " 就断了（应到 " + std::to_string(bytes) + "）——重试会续传";
}

// Owns one descriptor and closes it when it goes out of scope, so the part file is closed on every
// return path of download_attempt.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because write may take only part of the data; EINTR retries, any other error returns false
// with errno left for the caller's text.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// Mismatched is kept apart from Failed because download drops the part file and stops asking that
// source, while Failed only moves on to the next attempt.
enum class AttemptStatus { Complete, Cancelled, Failed, Mismatched };
struct Attempt {
  AttemptStatus status;
  std::string error;  // the attempt error when Failed or Mismatched
};

// One GET of one source into the part file, which already holds `have` bytes.
Attempt download_attempt(const Options& options, Flags& flags, const Component& c, const std::string& url,
                         const fs::path& part, std::uint64_t have, const EmitRecord& emit) {
  const std::string host = url_host(url);
  http::Request request{.url = url, .connect_timeout = options.connect_timeout, .ca_file = options.ca_file};
  // Resumes with an open-ended range starting at the first byte not yet held.
  if (have > 0) request.range = http::ByteRange{.first = have, .last = std::nullopt};

  bool cancelled = false;
  bool stalled = false;
  auto last_data = Clock::now();
  // Returns true on a cancel request or once stall_limit has passed since the last head or chunk;
  // since last_data starts at request creation, a slow connection counts against the limit too.
  // The flag it sets lets the result be classified afterwards.
  request.should_stop = [&] {
    if (flags.cancel.load()) {
      cancelled = true;
      return true;
    }
    if (Clock::now() - last_data >= options.stall_limit) {
      stalled = true;
      return true;
    }
    return false;
  };

  Fd file;
  std::string error;  // set by a handler that ends the exchange
  bool too_much = false;
  std::uint64_t done = 0;
  std::uint64_t since_progress = 0;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::Head& head) {
    last_data = Clock::now();
    if (!head.ok()) {
      error = "HTTP " + http_status_text(head.status) + "（" + host + "）";
      return false;
    }
    // Appends only when the server honoured the range with 206; a 200 to a range request carries
    // the whole file, so the part is truncated and counting restarts. Example: have 1000 and
    // status 200 opens with O_TRUNC and sets done to 0.
    bool append = head.status == 206 && have > 0;
    file.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (file.fd < 0) {
      error = "写临时文件失败：" + os_error_text(errno) + "（磁盘可能满了）";
      return false;
    }
    done = append ? have : 0;
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    last_data = Clock::now();
    // Nothing past the announced size is written.
    if (piece.size() > c.bytes - done) {
      // The check compares the piece with the room left rather than adding to done, so it cannot
      // overflow; done never exceeds c.bytes here. Example: bytes 100, done 90, piece 20 is
      // refused and reported as at least 110.
      error = too_much_text(host, done + piece.size(), c.bytes);
      too_much = true;
      return false;
    }
    if (!write_all(file.fd, piece)) {
      error = "写盘失败：" + os_error_text(errno) + "（磁盘可能满了）";
      return false;
    }
    done += piece.size();
    since_progress += piece.size();
    // One record per 512 KiB received. Example: bytes 2000000, done 1048576 gives 52 percent; the
    // max with 1 avoids dividing by zero when the listed size is 0.
    if (since_progress >= kProgressEvery) {
      since_progress = 0;
      stage(emit, c, "download", std::min(done, c.bytes) * 100 / std::max<std::uint64_t>(c.bytes, 1), done);
    }
    return true;
  };

  http::Outcome outcome = http::send_streamed(request, handlers);
  if (!outcome) {
    if (cancelled) return {AttemptStatus::Cancelled, {}};
    return {AttemptStatus::Failed, "连不上 " + host + "：" + (stalled ? stall_text(options.stall_limit) : outcome.error().text())};
  }
  // When the exchange itself succeeded, a handler's reason is checked before the cancel and stall
  // flags, and the size mismatch before other handler errors, so Mismatched is never reported as a
  // plain failure.
  if (too_much) return {AttemptStatus::Mismatched, error};
  if (!error.empty()) return {AttemptStatus::Failed, error};
  if (cancelled) return {AttemptStatus::Cancelled, {}};
  if (stalled) return {AttemptStatus::Failed, "传输中断（" + host + "）：" + stall_text(options.stall_limit)};
  if (outcome->body_error) return {AttemptStatus::Failed, "传输中断（" + host + "）：" + outcome->body_error->text()};
  // The transfer ended short of the listed size; the part file keeps what arrived, so the next
  // attempt resumes from there.
  if (done != c.bytes) return {AttemptStatus::Failed, short_text(done, c.bytes)};
  return {AttemptStatus::Complete, {}};
}

// A missing or unreadable part counts as 0 bytes, so the attempt starts from the beginning.
std::uint64_t part_length(const fs::path& part) {
  std::error_code ec;
  auto size = fs::file_size(part, ec);
  return ec ? 0 : size;
}

// Every source in turn, three attempts each; the part file carries over between attempts.
Result<void> download(const Options& options, Flags& flags, const Component& c, const fs::path& part,
                      const EmitRecord& emit) {
  if (c.urls.empty()) return fail("「" + c.id + "」下载失败：清单里没有它的下载地址（服务端配置问题）");
  std::string last;
  bool mismatched = false;  // the last source tried sent more than the manifest says
  for (const std::string& url : c.urls) {
    for (int k = 1; k <= kAttemptsPerSource; ++k) {
      if (flags.cancel.load()) return fail(std::string(kCancelText));
      std::uint64_t have = part_length(part);
      // A part longer than the listed size cannot be resumed into a valid file, so it is deleted
      // and the download restarts.
      if (have > c.bytes) {
        std::error_code ec;
        fs::remove(part, ec);
        have = 0;
      }
      // A part already at full size, from an earlier task or attempt, needs no network; run
      // verifies it next.
      if (have == c.bytes) return {};
      Attempt a = download_attempt(options, flags, c, url, part, have, emit);
      if (a.status == AttemptStatus::Complete) return {};
      if (a.status == AttemptStatus::Cancelled) return fail(std::string(kCancelText));
      // Reset on each attempt, so only the last attempt decides which closing text is used.
      mismatched = a.status == AttemptStatus::Mismatched;
      if (mismatched) {
        // Its file is not the one listed: what came from it is dropped, and it is not asked again.
        std::error_code ec;
        fs::remove(part, ec);
        last = a.error;
        break;
      }
      // Example suffix for the second attempt: （第 2/3 次尝试）; the total is written as a fixed 3
      // rather than read from kAttemptsPerSource.
      last = a.error + "（第 " + std::to_string(k) + "/3 次尝试）";
    }
  }
  if (mismatched) return fail("「" + c.id + "」下载失败：" + last);
  return fail("「" + c.id + "」下载失败：" + last + "——所有下载源都没连上，检查网络或展开「手动指引」");
}

// The inner text of a failed placement names the step that failed.
Result<void> place(const fs::path& runtime, const Component& c, const fs::path& part) {
  const fs::path dest = runtime / c.dest;
  std::error_code ec;
  auto step = [](std::string_view what, const std::string& cause) { return fail(std::string(what) + "：" + cause); };
  if (c.kind == "file") {
    if (auto made = create_dirs(dest.parent_path()); !made) return step("建目标文件夹失败", made.error());
    // The removal's error is ignored; copy_file then overwrites ec with its own outcome.
    fs::remove(dest, ec);
    if (!fs::copy_file(part, dest, fs::copy_options::overwrite_existing, ec))
      return step("复制到目标位置失败", os_error_text(ec));
    // A single file placed in a "bin" folder is a program (ffmpeg shipped bare): make it runnable.
    if (dest.parent_path().filename() == "bin") {
      // Adds the execute bits for owner, group and others, keeping the permissions the copy gave.
      fs::permissions(dest, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) return step("设为可执行失败", os_error_text(ec));
    }
    return {};
  }
  // Staging is per component id and cleared first, so leftovers from an interrupted task cannot
  // mix into this unpacking.
  const fs::path staging = runtime / ".staging" / c.id;
  fs::remove_all(staging, ec);
  // a failed placement leaves no staging folder behind
  auto abandon = [&](Result<void> failed) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return failed;
  };
  if (auto made = create_dirs(staging); !made) return abandon(step("建暂存文件夹失败", made.error()));
  // The extraction limit is ten times the listed archive size, or the fixed cap when none is
  // listed.
  if (auto unpacked = extract_zip(part, staging, unpack_limit(c.bytes)); !unpacked) return abandon(unpacked);
  if (auto made = create_dirs(dest.parent_path()); !made) return abandon(step("建目标文件夹失败", made.error()));
  // The old destination is removed because renaming onto a non-empty folder fails; its error is
  // cleared so only the rename decides success.
  fs::remove_all(dest, ec);
  ec.clear();
  fs::rename(staging, dest, ec);
  if (ec) return abandon(step("从暂存文件夹移到目标位置失败", os_error_text(ec)));
  // After the rename the staging folder no longer exists, so this step's failure needs no abandon.
  if (c.id == "python") {
    if (auto fixed = fix_python_pth(dest); !fixed) return step("改写 Python 路径配置失败", fixed.error());
  }
  return {};
}

// The manifest's body. Like a download attempt it gives up when nothing arrives for the stall
// limit, and a stop request ends it.
constexpr std::uint64_t kManifestMaxBytes = 16ull << 20;

struct ManifestFetch {
  http::Outcome outcome;
  std::string body;
  bool cancelled = false;
  bool stalled = false;
};

ManifestFetch fetch_manifest(const Options& options, Flags& flags) {
  ManifestFetch f;
  auto last_data = Clock::now();
  // A body over 16 MiB is reported by the HTTP layer as a too-large body error, which run turns
  // into its own text.
  http::Request request{.url = options.manifest_url, .ca_file = options.ca_file, .max_body = kManifestMaxBytes};
  request.should_stop = [&] {
    if (flags.cancel.load()) f.cancelled = true;
    else if (Clock::now() - last_data >= options.stall_limit) f.stalled = true;
    return f.cancelled || f.stalled;
  };
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::Head&) {
    last_data = Clock::now();
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    last_data = Clock::now();
    f.body.append(piece);
    return true;
  };
  f.outcome = http::send_streamed(request, handlers);
  return f;
}

// The steps of the task; the manifest's version on success.
Result<std::string> run(const Options& options, Flags& flags, const EmitRecord& emit) {
  const fs::path& runtime = options.runtime_dir;
  const fs::path downloads = runtime / ".download";
  // Both work folders are created before any network use, so a full or unwritable disk fails
  // early.
  for (const fs::path& work : {downloads, runtime / ".staging"})
    if (auto made = create_dirs(work); !made) return fail("建运行时目录失败：" + made.error() + "（磁盘可能满了）");

  ManifestFetch fetched = fetch_manifest(options, flags);
  // Cancel is checked first, so a stop request reports the cancel text even though the exchange
  // then also failed.
  if (fetched.cancelled) return fail(std::string(kCancelText));
  const http::Outcome& reply = fetched.outcome;
  if (fetched.stalled || !reply)
    return fail("拿不到运行时清单（" + url_host(options.manifest_url) + "）：" +
                (fetched.stalled ? stall_text(options.stall_limit) : reply.error().text()) +
                "——检查网络，或展开面板里的「手动指引」");
  if (!reply->ok()) return fail("运行时清单下载失败（HTTP " + http_status_text(reply->status) + "）——稍后重试");
  if (reply->body_error && reply->body_error->too_large)
    return fail("运行时清单超过 16 MiB，已停止读取（服务端配置问题）");
  // A body error that is not about size is turned into a parse failure carrying its text.
  Result<Manifest> manifest = reply->body_error ? fail(reply->body_error->text()) : parse_manifest(fetched.body);
  if (!manifest) return fail("运行时清单解析失败：" + manifest.error() + "（服务端配置问题）");

  if (manifest->components.empty()) return fail(std::string(kEmptyManifestText));
  // Skip ids are checked against the known list before any download; a known id absent from this
  // manifest is simply never matched.
  for (const std::string& id : options.skip)
    if (std::find(std::begin(kKnownComponentIds), std::end(kKnownComponentIds), id) == std::end(kKnownComponentIds))
      return fail("未知组件 id：" + id);

  for (const Component& c : manifest->components) {
    if (std::find(options.skip.begin(), options.skip.end(), c.id) != options.skip.end()) {
      stage_full(emit, c, "ok");
      continue;
    }
    const fs::path part = downloads / (c.id + ".part");
    stage(emit, c, "download", 0, 0);
    if (auto got = download(options, flags, c, part, emit); !got) return fail(got.error());

    stage_full(emit, c, "verify");
    Result<std::string> digest = sha256_file(part);
    if (!digest) return fail("「" + c.id + "」读回校验失败：" + digest.error());
    // A digest mismatch deletes the part, since resuming it would give the same wrong file; a read
    // failure keeps it.
    if (!digest_matches(c.sha256, *digest)) {
      std::error_code ec;
      fs::remove(part, ec);
      return fail("「" + c.id + "」校验不符（下载损坏）——已自动清理，再点一次「一键配齐」会重新下");
    }

    stage_full(emit, c, "extract");
    std::error_code ec;
    if (auto placed = place(runtime, c, part); !placed) {
      // nor its download: a part that did not place would fail the same way again
      fs::remove(part, ec);
      return fail("「" + c.id + "」安装就位失败：" + placed.error());
    }
    fs::remove(part, ec);
    stage_full(emit, c, "ok");
  }

  // Written last, so the marker appears only after every component was placed or skipped.
  if (auto written = write_file(runtime_version_file(runtime), manifest->version); !written)
    return fail("写版本标记失败：" + written.error());
  return manifest->version;
}

}  // namespace

Flags& process_flags() {
  // A function-local static, constructed once even under concurrent first calls; start_install's
  // thread captures flags by reference, which this lifetime satisfies.
  static Flags flags;
  return flags;
}

void install_runtime(const Options& options, Flags& flags, const EmitRecord& emit) {
  Result<std::string> outcome = fail("");
  try {
    outcome = run(options, flags, emit);
  } catch (const std::exception& e) {
    outcome = fail(std::string(e.what()));
  }
  // Cleared before the closing record goes out, so a listener reacting to it may start a new task
  // at once.
  flags.running.store(false);
  if (outcome)
    send(emit, Json{{"t", "done"}, {"version", *outcome}});
  else
    send(emit, Json{{"t", "error"}, {"msg", outcome.error()}});
}

Result<void> start_install(Options options, Flags& flags, EmitRecord emit) {
  // The exchange checks and claims in one step; of two concurrent callers, only one sees false.
  if (flags.running.exchange(true)) return fail(std::string(kBusyText));
  // Cleared only after a successful claim, so a cancel aimed at a running task is never undone by
  // a refused start.
  flags.cancel.store(false);
  try {
    std::thread([options = std::move(options), &flags, emit = std::move(emit)] {
      install_runtime(options, flags, emit);
    }).detach();
  } catch (const std::system_error& e) {
    // Thread creation failed: the claim is released so a later start can run.
    flags.running.store(false);
    return fail(std::string(e.what()));
  }
  return {};
}

EmitRecord app_emitter(platform::AppHandle app) {
  return [app = std::move(app)](const Json& record) {
    // With an empty handle the record is dropped; OrderedJson gives the ascending key order the
    // records promise.
    if (app) app->emit(kRuntimeLogEvent, OrderedJson(record));
  };
}

Options default_options(std::vector<std::string> skip) {
  Options options;
  options.manifest_url = std::string(VELKOR_SERVICE_HOST) + std::string(kManifestPath);
  options.runtime_dir = runtime_dir();
  options.skip = std::move(skip);
  return options;
}

}  // namespace velkor::installer
