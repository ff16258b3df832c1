// Downloads: a page's downloads go into the folder the host set with
// setDownloadDir, under the name the server suggests, and each finished one
// is reported as setDownload {text1: address, text2: file}. Until a folder
// is set a page's downloads are refused with an error.
#include <sys/stat.h>

#include "callback_guard.h"
#include "web_page.h"

namespace webhelper {

// Anything but an existing folder given by an absolute path is refused with an error and the
// previous folder stays: "downloads", or "/tmp/x" where x is a file, are both refused, and so is
// the empty string.
void WebPage::setDownloadFolder(const std::string& folder) {
  struct stat status {};
  if (folder.empty() || folder.front() != '/' ||
      ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    send_(errorEnvelope(
        windowId_,
        "download folder is not an absolute path of a folder: " + folder));
    return;
  }
  downloadFolder_ = folder;
}

void WebPage::watchDownloads(WebKitWebContext* context) {
  static WebKitWebContext* watched = nullptr;
  // Only the last context passed is remembered, so calling again with it connects no second
  // handler.
  if (watched == context) return;
  watched = context;
  g_signal_connect(context, "download-started",
                   G_CALLBACK(guarded<&onDownloadStarted>), nullptr);
}

WebPage* WebPage::pageOf(WebKitDownload* download) {
  // Null when the download's view belongs to no live page, for example after its window was
  // closed.
  const auto found = livePages().find(webkit_download_get_web_view(download));
  return found == livePages().end() ? nullptr : found->second;
}

void WebPage::onDownloadStarted(WebKitWebContext*, WebKitDownload* download,
                                void*) {
  // The handlers carry no data: each finds its page through pageOf when it runs, so a page gone
  // mid-download is never touched.
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(guarded<&onDecideDestination>), nullptr);
  g_signal_connect(download, "finished",
                   G_CALLBACK(guarded<&onDownloadFinished>), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(guarded<&onDownloadFailed>),
                   nullptr);
}

gboolean WebPage::onDecideDestination(WebKitDownload* download,
                                      const char* suggestedName, void*) {
  WebPage* page = pageOf(download);
  if (!page || page->downloadFolder_.empty()) {
    if (page) {
      page->send_(errorEnvelope(page->windowId_,
                                "download refused: no download folder set"));
    }
    webkit_download_cancel(download);
    return TRUE;
  }
  // Keeps only the last path component, so a suggested "../../x" becomes "x"; a null or empty
  // suggestion becomes "download".
  char* name = g_path_get_basename(
      suggestedName && *suggestedName ? suggestedName : "download");
  char* path = g_build_filename(page->downloadFolder_.c_str(), name, nullptr);
  // The engine takes a URI, not a file path.
  char* uri = g_filename_to_uri(path, nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_free(path);
  g_free(name);
  return TRUE;
}

void WebPage::onDownloadFinished(WebKitDownload* download, void*) {
  WebPage* page = pageOf(download);
  const char* destination = webkit_download_get_destination(download);
  // A download cancelled in onDecideDestination never had a destination set.
  if (!page || !destination) return;  // refused, or its window is gone
  char* path = g_filename_from_uri(destination, nullptr, nullptr);
  WebKitURIRequest* request = webkit_download_get_request(download);
  Envelope event = page->event();
  auto* report = event.mutable_download();
  report->set_text1(request ? webkit_uri_request_get_uri(request) : "");
  // Reports the URI itself when it cannot be turned into a path.
  report->set_text2(path ? path : destination);
  g_free(path);
  page->send_(event);
}

void WebPage::onDownloadFailed(WebKitDownload* download, GError* error, void*) {
  WebPage* page = pageOf(download);
  // Cancellations are not reported as failures.
  if (!page || g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                               WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  page->send_(errorEnvelope(page->windowId_,
                            std::string("download failed: ") + error->message));
}

}  // namespace webhelper
