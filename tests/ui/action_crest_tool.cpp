// Not a test: writes the header badge's crest from the full crest picture for
// scripts/render-tester-crest. Usage: mq_action_crest_tool FULL.png OUT.png

#include <QImage>
#include <cstdio>

#include "ui/pages/badges.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FULL.png OUT.png\n", argv[0]);
        return 2;
    }
    const QImage crest = mq::ui::action_crest_from(QImage(QString::fromLocal8Bit(argv[1])));
    if (crest.isNull() || !crest.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot make %s from %s\n", argv[2], argv[1]);
        return 1;
    }
    return 0;
}
