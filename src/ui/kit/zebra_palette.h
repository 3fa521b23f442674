#pragma once

#include <QString>
#include <string_view>

namespace mq::ui {

// The striped-row colours of a design: plain rows, alternate rows and bands, captions and dim
// texts. An unknown design uses the dark row.
struct ZebraPalette {
    QString base;
    QString alt;
    QString label_fg;
};
ZebraPalette zebra_palette(std::string_view design_mode);

}  // namespace mq::ui
