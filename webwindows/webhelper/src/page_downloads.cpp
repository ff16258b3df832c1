// Downloads: a page's downloads go into the folder the host set with
// setDownloadDir, under the name the server suggests or, when a file of
// that name exists, the first free "name (1).ext", "name (2).ext"... A
// download is written under a temporary name in a private folder beside
// its destination and moved into place only once it is complete, without
// ever replacing a file (the name is taken atomically, so a file that
// appears meanwhile is kept too). Only a complete download is reported, as
// setDownload {text1: address, text2: file}; a failed one, or one whose
// response ended before its announced length, is reported as an error
// naming its address, and what it had written is removed. Until a folder is
// set a page's downloads are refused with an error.
#include "page_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>

#include "callback_guard.h"
#include "file_placement.h"

namespace webhelper {
namespace {

constexpr char kStateKey[] = "tarvex-download";

// What the helper knows of one download it let through; it lives as long
// as the download object, so an abandoned download's partial file goes
// with it.
struct DownloadState {
  std::string address;
  std::string folder;  // where it is to end up
  std::string name;    // the name it asks for there
  std::unique_ptr<StagingFolder> staging;
  std::string stagedPath;  // where the engine writes it
  bool failed = false;
};

// The pages whose views are watched, by view.
std::map<WebKitWebView*, PageDownloads*>& watchedViews() {
  static std::map<WebKitWebView*, PageDownloads*> views;
  return views;
}

DownloadState* stateOf(WebKitDownload* download) {
  return static_cast<DownloadState*>(
      g_object_get_data(G_OBJECT(download), kStateKey));
}

std::string addressOf(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Why a finished download is not whole, or nothing. A response that
// announced its length (and was not compressed on the way, which changes
// the count) must have delivered all of it: a connection that ends early
// ends the engine's download without an error.
std::optional<std::string> incompleteness(WebKitDownload* download,
                                          const std::string& stagedPath) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return "no response";
  const guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding")
              : nullptr;
  const bool plain = !encoding || g_ascii_strcasecmp(encoding, "identity") == 0;
  struct stat status {};
  if (::lstat(stagedPath.c_str(), &status) != 0 && errno == ENOENT &&
      announced == 0 &&
      webkit_download_get_received_data_length(download) == 0) {
    // An empty file may leave the engine nothing to write.
    const int empty = ::open(stagedPath.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (empty >= 0) ::close(empty);
  }
  if (::lstat(stagedPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return "nothing was written";
  }
  const auto written = static_cast<guint64>(status.st_size);
  if (plain && announced > 0 && written != announced) {
    return "the response ended after " + std::to_string(written) + " of " +
           std::to_string(announced) + " bytes";
  }
  return std::nullopt;
}

}  // namespace

PageDownloads::PageDownloads(const PageReports& reports) : reports_(reports) {}

PageDownloads::~PageDownloads() { forget(); }

void PageDownloads::watch(WebKitWebView* view) {
  watchContext(webkit_web_view_get_context(view));
  watchedViews()[view] = this;
}

void PageDownloads::forget() {
  std::erase_if(watchedViews(),
                [this](const auto& entry) { return entry.second == this; });
}

void PageDownloads::setFolder(const std::string& folder) {
  struct stat status {};
  if (!isAbsolutePath(folder) || ::stat(folder.c_str(), &status) != 0 ||
      !S_ISDIR(status.st_mode)) {
    reports_.error("download folder is not an absolute path of a folder: " +
                   folder);
    return;
  }
  folder_ = folder;
}

void PageDownloads::watchContext(WebKitWebContext* context) {
  static WebKitWebContext* watched = nullptr;
  if (watched == context) return;
  watched = context;
  g_signal_connect(context, "download-started", G_CALLBACK(guarded<&onStarted>),
                   nullptr);
}

PageDownloads* PageDownloads::of(WebKitDownload* download) {
  const auto found =
      watchedViews().find(webkit_download_get_web_view(download));
  return found == watchedViews().end() ? nullptr : found->second;
}

void PageDownloads::onStarted(WebKitWebContext*, WebKitDownload* download,
                              void*) {
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(guarded<&onDecideDestination>), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(guarded<&onFinished>),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(guarded<&onFailed>), nullptr);
}

gboolean PageDownloads::onDecideDestination(WebKitDownload* download,
                                            const char* suggestedName, void*) {
  PageDownloads* page = of(download);
  const std::string address = addressOf(download);
  if (!page || page->folder_.empty()) {
    if (page) {
      page->reports_.error("download of " + address +
                           " refused: no download folder set");
    }
    webkit_download_cancel(download);
    return TRUE;
  }
  auto state = std::make_unique<DownloadState>();
  state->address = address;
  state->folder = page->folder_;
  state->name = safeFileName(suggestedName ? suggestedName : "");
  try {
    state->staging = std::make_unique<StagingFolder>(state->folder);
  } catch (const FilePlacementError& error) {
    page->reports_.error("download of " + address + " failed: " + error.what());
    webkit_download_cancel(download);
    return TRUE;
  }
  state->stagedPath = state->staging->fileNamed(state->name);
  char* uri = g_filename_to_uri(state->stagedPath.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_object_set_data_full(
      G_OBJECT(download), kStateKey, state.release(),
      [](void* data) { delete static_cast<DownloadState*>(data); });
  return TRUE;
}

// The engine sends "finished" after "failed" too: only a download that
// did not fail, and is whole, is moved into place and reported.
void PageDownloads::onFinished(WebKitDownload* download, void*) {
  DownloadState* state = stateOf(download);
  if (!state || state->failed) return;  // refused, or failed and reported
  PageDownloads* page = of(download);
  auto fail = [&](const std::string& why) {
    state->failed = true;
    state->staging.reset();
    if (page) {
      page->reports_.error("download of " + state->address + " failed: " + why);
    }
  };
  if (const auto missing = incompleteness(download, state->stagedPath)) {
    fail(*missing);
    return;
  }
  std::string placed;
  try {
    placed = moveToFreeName(state->stagedPath, state->folder, state->name);
  } catch (const FilePlacementError& error) {
    fail(error.what());
    return;
  }
  state->staging.reset();
  if (!page) return;  // its window is gone; the file is kept all the same
  Envelope event = page->reports_.event();
  auto* report = event.mutable_download();
  report->set_text1(state->address);
  report->set_text2(placed);
  page->reports_.send(event);
}

void PageDownloads::onFailed(WebKitDownload* download, GError* error, void*) {
  DownloadState* state = stateOf(download);
  if (!state) return;  // refused before it started, and reported then
  state->failed = true;
  state->staging.reset();  // what was written of it goes
  PageDownloads* page = of(download);
  if (!page) return;
  page->reports_.error("download of " + state->address +
                       " failed: " + error->message);
}

}  // namespace webhelper
