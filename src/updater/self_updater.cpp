/*
 * Runs the two halves of a self-update, which hand over through the shared UpdaterPending. check()
 * asks fetch_release() for a newer release and puts it in `pending`; install() takes it out again,
 * has download() fetch the bytes, checks their signature and passes the same bytes to
 * install_deb(). Both claim `busy` before touching the slots and turn away at once when another
 * run holds it. A successful install sets `installed`, after which check() contacts no endpoint
 * and install() with an empty slot repeats "ready". The mutex covers slot access alone; requests
 * and events run outside it.
 */
#include "updater/self_updater.h"

#include "core/log/log.h"
#include "updater/deb_install.h"
#include "updater/deb_version.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace bv::updater {
namespace {

// Releases `busy` when the run ends, whichever way.
struct BusyGuard {
  std::atomic<bool>& busy;
  ~BusyGuard() { busy.store(false); }
};

// False means another run holds the flag. Test and set are one atomic step, so two callers
// arriving together cannot both get true; nobody waits.
bool take_busy(UpdaterPending& s) {
  bool expected = false;
  return s.busy.compare_exchange_strong(expected, true);
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

constexpr const char* kReadyRestart = "更新已就绪，即将重启";
constexpr const char* kReadyLater = "更新已就绪，重启后生效";

}  // namespace

SelfUpdater::SelfUpdater(Deps deps) : d_(std::move(deps)) {
  // Fills the gaps in the dependencies once, so later code can dereference the clock without a
  // test. temp_directory_path() without an error_code throws filesystem_error when the system has
  // no usable folder.
  if (!d_.clock) d_.clock = system_clock();
  if (d_.settings.temp_root.empty()) d_.settings.temp_root = std::filesystem::temp_directory_path();
}

void SelfUpdater::check(bool manual) {
  // Stamps the caller's `manual` on each event of this check, so the stages below need not set it.
  auto emit = [&](UpdateStatePayload p) {
    p.manual = manual;
    emit_state(d_.events, p);
  };
  if (!d_.state) {
    log::error(kTarget, "UpdaterPending state missing");
    emit({.stage = "error", .message = kNotInitialised});
    return;
  }
  UpdaterPending& s = *d_.state;
  if (!take_busy(s)) {
    emit({.stage = "error", .message = kBusy});
    return;
  }
  // Must come after take_busy() has succeeded: a guard made earlier would, on the refused path,
  // clear the flag of the run that holds it.
  BusyGuard release{s.busy};
  emit({.stage = "checking", .message = manual ? "正在检查更新…" : "后台检查更新…"});
  if (d_.settings.endpoints.empty()) {
    emit({.stage = "error", .message = "初始化 updater 失败: Updater does not have any endpoints set."});
    return;
  }
  std::optional<std::string> installed;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    installed = s.installed;
  }
  if (installed) {
    // Installed by this run: nothing to fetch until the restart starts it.
    log::info(kTarget, "update installed, awaiting restart", {{"version", *installed}, {"manual", bool_text(manual)}});
    emit({.stage = "ready", .version = installed, .message = kReadyLater});
    return;
  }
  auto found = fetch_release();
  // A failed check leaves `pending` as it was, so a release found by an earlier check can still be
  // installed.
  if (!found.ok()) {
    const std::string& e = found.error().message();
    log::error(kTarget, "updater check failed: " + e);
    emit({.stage = "error", .message = format_updater_error({e, false})});
    return;
  }
  if (!*found) {
    log::info(kTarget, "no update available", {{"manual", bool_text(manual)}});
    {
      std::lock_guard<std::mutex> lock(s.mu);
      // The endpoints no longer offer anything newer, so a release kept from an earlier check is
      // dropped.
      s.pending.reset();
    }
    emit({.stage = "up_to_date", .message = "已是最新版本"});
    return;
  }
  PendingUpdate update = std::move(**found);
  log::info(kTarget, "update available", {{"version", update.version}, {"manual", bool_text(manual)}});
  // Built while `update` still holds its strings, because the move into the slot below empties
  // them. It is emitted after the lock is released, so the event sink never runs under `mu`.
  UpdateStatePayload available{
      .stage = "available", .version = update.version, .notes = update.notes, .message = "发现新版本"};
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.pending = std::move(update);
  }
  emit(std::move(available));
}

Result<std::optional<PendingUpdate>> SelfUpdater::fetch_release() {
  const UrlVariables vars = d_.settings.url_variables();
  // A copy, so the tighter manifest limits below do not reach the package download, which uses
  // d_.timings.fetch unchanged.
  FetchLimits limits = d_.timings.fetch;
  limits.max_body = d_.timings.manifest_max_bytes;
  // A small answer: bounded as a whole rather than by its rate.
  limits.deadline = d_.timings.manifest_deadline;
  limits.min_rate = 0;
  std::optional<Error> last_error;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : d_.settings.endpoints) {
    auto url = endpoint_url(endpoint, vars);
    // An endpoint that gives no usable URL ends the whole pass; later endpoints are not tried.
    if (!url.ok()) return std::move(url).error();
    std::string body;
    // Tells two failures of fetch() apart: without an answer the next endpoint gets its turn,
    // after an answer the pass ends with the error.
    bool got_head = false;
    auto head = fetch(
        {*url, "application/json", d_.settings.user_agent()}, limits, *d_.clock,
        [&](const FetchHead& h) {
          got_head = true;
          // Declines the body of a 204 as well, since that answer means "no update" and is handled
          // from its status alone.
          return h.status >= 200 && h.status < 300 && h.status != 204;
        },
        [&](std::string_view piece, const FetchHead&) { body.append(piece); });
    if (!head.ok()) {
      if (got_head) return std::move(head).error();  // the body could not be read
      last_error = std::move(head).error();
      continue;
    }
    // Moves on without touching last_error. If the first endpoint cannot be reached and the second
    // answers 404, the caller gets the first one's connection error.
    if (head->status < 200 || head->status >= 300) continue;
    if (head->status == 204) return std::optional<PendingUpdate>();
    auto doc = json::parse(body);
    // A body that is not JSON ends the pass, whereas JSON that parse_manifest() refuses only moves
    // it to the next endpoint.
    if (!doc.ok()) return Error("error decoding response body: " + doc.error().message());
    auto parsed = parse_manifest(*doc);
    if (!parsed.ok()) {
      last_error = std::move(parsed).error();
      continue;
    }
    manifest = std::move(*parsed);
    // Forgets failures of earlier endpoints; otherwise the test after the loop would return an old
    // error although a manifest was read.
    last_error.reset();
    break;
  }
  if (last_error) return *last_error;
  // Reached when no endpoint left an error or a manifest, for instance when each one answered 404.
  if (!manifest) return Error("Could not fetch a valid release JSON from the remote");

  // An unreadable own version is an error, not "up to date", because no comparison with it would
  // mean anything. A manifest version that does not parse counts as no update below.
  if (!parse_semver(d_.settings.current_version))
    return Error("invalid current version `" + d_.settings.current_version + "`");
  // Newer as apt sees the packages, so the install is never a downgrade.
  if (!parse_semver(manifest->version) || compare_release_versions(manifest->version, d_.settings.current_version) <= 0)
    return std::optional<PendingUpdate>();
  // Looked up only for a newer release, so a manifest lacking a package for this platform is no
  // error while the program is current.
  auto entry = choose_package(*manifest, platform_keys(vars));
  if (!entry.ok()) return std::move(entry).error();
  return std::optional<PendingUpdate>(
      PendingUpdate{manifest->version, manifest->notes, std::move(entry->url), std::move(entry->signature)});
}

Result<std::string> SelfUpdater::download(const PendingUpdate& update) {
  // The signature, not the transport, vouches for the package.
  if (update.url.rfind("https://", 0) != 0)
    log::warn(kTarget, "update package is not fetched over https", {{"url", update.url}});
  // Runs along with the buffer's size, so each progress event carries the total so far and not the
  // size of the piece.
  uint64_t counter = 0;
  std::string buffer;
  auto head = fetch(
      {update.url, "application/octet-stream", d_.settings.user_agent()}, d_.timings.fetch, *d_.clock,
      [](const FetchHead& h) { return h.status >= 200 && h.status < 300; },
      [&](std::string_view piece, const FetchHead& h) {
        buffer.append(piece);
        counter += piece.size();
        emit_state(d_.events, {.stage = "progress",
                               .version = update.version,
                               .message = "正在下载更新…",
                               .downloaded = counter,
                               .total = h.content_length,
                               .manual = true});
      });
  if (!head.ok()) return std::move(head).error();
  // A refused status comes back as a head, not as an error, so it is tested again here; otherwise
  // an empty buffer would pass for the package.
  if (head->status < 200 || head->status >= 300)
    return Error("`Download request failed with status: " + status_text(head->status) + "`");
  return buffer;
}

Status SelfUpdater::install(bool restart) {
  if (!d_.state) return Error(kNotInitialised);
  UpdaterPending& s = *d_.state;
  auto emit = [&](UpdateStatePayload p) {
    p.manual = true;
    emit_state(d_.events, p);
  };
  if (!take_busy(s)) {
    emit({.stage = "error", .message = kBusy});
    return Error(kBusy);
  }
  BusyGuard release{s.busy};
  std::optional<PendingUpdate> update;
  std::optional<std::string> installed;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    update = std::move(s.pending);
    // A moved-from optional still counts as engaged, so reset() is what empties the slot. The
    // release is now held by this run alone: after a failed download, signature check or
    // installation, a new check has to find it again.
    s.pending.reset();
    installed = s.installed;
  }
  if (!update && installed) {
    // Installed earlier by this run: "ready" again, and the restart when asked.
    emit({.stage = "ready", .version = installed, .message = restart ? kReadyRestart : kReadyLater});
    if (restart && d_.restart) d_.restart();
    return {};
  }
  if (!update) {
    emit({.stage = "error", .message = kNothingPending});
    return Error(kNothingPending);
  }
  // Refers into `update`, which therefore has to stay alive and unmoved until the end of the
  // method.
  const std::string& version = update->version;
  emit({.stage = "downloading", .version = version, .message = "开始下载更新…", .downloaded = 0});

  // The log gets the raw text under its own heading, while the event and the returned error share
  // the text made for the user.
  auto fail = [&](const UpdateFailure& f) -> Status {
    const std::string text = format_updater_error(f);
    log::error(kTarget,
               (f.signature ? "updater signature verify failed: " : "updater download/install failed: ") + f.text);
    emit({.stage = "error", .version = version, .message = text});
    return Error(text);
  };
  auto bytes = download(*update);
  if (!bytes.ok()) return fail({bytes.error().message(), false});
  // Read now because `bytes` is emptied before the final event needs the size.
  const uint64_t downloaded = bytes->size();
  log::info(kTarget, "update download finished", {{"version", version}});
  // Must precede install_deb(), and both get the same buffer, so what is installed is exactly what
  // was verified. The version is passed along for the check too.
  if (Status st = minisign::verify_package(d_.settings.public_key, update->signature, *bytes, version); !st.ok())
    return fail({st.error().message(), true});
  if (Status st = install_deb({d_.settings.temp_root, d_.settings.product, d_.settings.package_name, version,
                               update->signature, d_.settings.installer_command},
                              *bytes);
      !st.ok())
    return fail({st.error().message(), false});
  bytes = std::string();  // the package is on disk now

  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Set only once install_deb() has succeeded; from here on check() answers "ready" without a
    // request.
    s.installed = version;
  }
  log::info(kTarget, "update installed, emit ready (no auto restart)",
            {{"version", version}, {"restart", bool_text(restart)}});
  emit({.stage = "ready",
        .version = version,
        .message = restart ? kReadyRestart : kReadyLater,
        .downloaded = downloaded});
  s.busy.store(false);
  // Comes after the "ready" event, so the page hears of the result before the shutdown begins.
  // Calling an empty std::function would throw, hence the test.
  if (restart && d_.restart) d_.restart();
  return {};
}

}  // namespace bv::updater
