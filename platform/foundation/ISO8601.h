// Reading an ISO 8601 time with its zone, the one reader of such times for property lists and movies.
#pragma once

#include <optional>
#include <string_view>

// Seconds since 1970 of an ISO 8601 time with its zone: "2026-12-13T03:04:05Z", with a fraction of
// a second ("05.25Z") and a zone as "+02:00" or "+0200" instead of "Z". Nothing else is a date: a
// field out of its range (month 13, the 30th of February, hour 24 or 99), a missing zone (which
// says nothing definite) or text after it gives nullopt, never a normalised neighbour.
std::optional<double> parseISO8601(std::string_view text);
