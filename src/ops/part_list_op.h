// kavordex --parts: every chip the program knows, one line each (name,
// size, manufacturer and device ID, programming method), and the
// ICE28LF010, which has no ID and is served by SR and SW. Touches no port.
#pragma once

void ListParts();
