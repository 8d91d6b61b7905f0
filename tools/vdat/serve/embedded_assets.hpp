#pragma once
/// The viewer's web pages, compiled into vdat from serve/assets/ (see
/// embed_assets.cmake): nothing is read from disk or fetched at run time.

#include <span>
#include <string_view>

namespace vdat::serve {

struct EmbeddedAsset {
  std::string_view name;  ///< the file name under assets/, e.g. "app.js"
  std::string_view bytes;
};

/// Every file of serve/assets/, in name order.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace vdat::serve
