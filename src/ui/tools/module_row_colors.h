/*
 * Maps a tool row's state to its indicator colour: green for installed or current, red for
 * missing, amber for an available update and grey for planned.
 */
#pragma once

#include <QColor>

#include "plugins/tool_status.h"

namespace mq::ui {

// Colour of a tool row's indicator in the tool panel.
inline QColor module_row_color(plugins::ModuleRowState state) {
    switch (state) {
        case plugins::ModuleRowState::installed:
        case plugins::ModuleRowState::current:
            return QColor(0x1f, 0x8b, 0x3b);
        case plugins::ModuleRowState::missing:
            return QColor(0xb2, 0x22, 0x22);
        case plugins::ModuleRowState::update_available:
            return QColor(0xc9, 0x85, 0x00);
        case plugins::ModuleRowState::planned:
            return QColor(0x77, 0x77, 0x77);
    }
    // Reached when the value matches no enumerator; it falls back to the grey of planned. A new
    // state needs its own case above to be told apart.
    return QColor(0x77, 0x77, 0x77);
}

}  // namespace mq::ui
