// Which speed, framing and code page a serial line's traffic has, found from the traffic itself:
// no window here. What ui/ and cli/ use of it, in four parts:
// - line_reading.h: how one listen's bytes read as text (readings, textness, page, samples);
// - line_detector.h: the plan (which receiver listens next) and the result, Detection;
// - port_listen.h, late_bytes.h: hearing a real port, and the bytes a change of speed leaves late;
// - line_words.h: what detection says in words.
// How a sender's speed shows to the fastest receiver is line_speed.h.
#pragma once

#include "store/line_detector.h"
#include "store/line_reading.h"
#include "store/line_words.h"
#include "store/port_listen.h"
