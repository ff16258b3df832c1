// A page's downloads: where they go (the folder the host set with
// setDownloadDir; none until then, and they are refused), how each is
// written and moved into place, and what is reported (page_downloads.cpp).
//
// WebKit announces downloads on the web context, which every page shares:
// one process-wide handler finds the page a download belongs to through
// its view, among the views watched now.
//
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PageDownloads. A download in progress is owned by WebKit and holds
// what the helper knows of it (its own state, not this object); a download
// whose page is gone finds no page and reports nothing, and what it wrote is
// kept or removed as it would be otherwise. The page stops watching (forget)
// before its view goes and before this object does.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "page_reports.h"

namespace webhelper {

class PageDownloads {
 public:
  explicit PageDownloads(const PageReports& reports);
  ~PageDownloads();
  PageDownloads(const PageDownloads&) = delete;
  PageDownloads& operator=(const PageDownloads&) = delete;

  // Downloads from `view` are this page's from now on.
  void watch(WebKitWebView* view);
  // No download reaches this page any more.
  void forget();

  // setDownloadDir: `folder` must be an absolute path of a folder.
  void setFolder(const std::string& folder);

 private:
  static void watchContext(WebKitWebContext* context);
  static void onStarted(WebKitWebContext*, WebKitDownload* download, void*);
  static gboolean onDecideDestination(WebKitDownload* download,
                                      const char* suggestedName, void*);
  static void onFinished(WebKitDownload* download, void*);
  static void onFailed(WebKitDownload* download, GError* error, void*);
  // The page `download` belongs to, if it is still watched.
  static PageDownloads* of(WebKitDownload* download);

  const PageReports& reports_;
  std::string folder_;  // empty: downloads are refused
};

}  // namespace webhelper
