// Texts and icon names of the result views' rows: a file's size and date as the file list shows them,
// and which of the program's list pictures stands for a found item.
#pragma once

#include <QString>

#include "engine/core/records.h"

namespace korvane::ui {

// "%u-%u-%u %u:%u:%u": year, month, day, hour, minute, second without padding (2010-3-4 5:6:7). Empty
// for an item that has no date (month 0: carved files, roots).
QString DateText(const FoundItem& item);
// The size as the engine formats it, without the blanks that pad it to a width ("1.00 KB",
// "512 BYTE"): in a column of proportional text they would only make the sizes ragged.
QString SizeText(std::uint64_t bytes);
// The name of the list picture of an item (images::ListIcon): "drive" for the top item and volume
// roots, "disk" for a found partition, "folder" or "folder_lost" (deleted or rebuilt) for a folder;
// for a file the kind its extension names: "file_picture", "file_audio", "file_video",
// "file_archive", "file_text", "file_executable", "file_document", else "file".
QString IconName(const FoundItem& item);
// The name as a view shows it. Names are UTF-8; control characters and text-direction marks are
// shown as U+FFFD so that a hostile name cannot break a row or reorder its text.
QString DisplayName(const std::string& name);
// `text` as a tooltip that shows it as written, markup-like names included. Empty stays empty.
QString PlainToolTip(const QString& text);

}  // namespace korvane::ui
