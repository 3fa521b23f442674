#pragma once

// The map sheet: the map document drawn onto one A4 page, written as PDF.

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

#include "reports/map_document.h"
#include "reports/map_fonts.h"

namespace mq::reports {

struct MapPdfOptions {
    std::optional<std::filesystem::path> logo;  // drawn in the header when readable
    // The document font pair; without it (or when it cannot be registered) the Latin font.
    std::optional<FontPair> fonts;
};

// The page as PDF bytes. Throws std::runtime_error on any failure, a text the chosen font
// cannot encode included.
QByteArray render_map_pdf_bytes(const MapDocument& document, const MapPdfOptions& options);

// Renders into memory, then writes a temporary file beside `output` and renames it into place:
// a failure leaves any earlier file at `output` as it was. Throws std::runtime_error.
void _render_map_pdf(const MapDocument& document, const std::filesystem::path& output,
                     const MapPdfOptions& options);

}  // namespace mq::reports
