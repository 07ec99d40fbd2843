#include "liveview/page_files.h"

namespace liveview {

namespace {
// Made from page/ when the build is configured: kIndexHtml, kViewJs, kViewCss.
#include "liveview/page_files.inc"
}  // namespace

std::vector<PageFile> PageFiles() {
    return {{"/", "text/html; charset=utf-8", kIndexHtml},
            {"/index.html", "text/html; charset=utf-8", kIndexHtml},
            {"/view.js", "text/javascript; charset=utf-8", kViewJs},
            {"/view.css", "text/css; charset=utf-8", kViewCss},
            // Browsers ask for one; the page has none.
            {"/favicon.ico", "image/x-icon", ""}};
}

}  // namespace liveview
