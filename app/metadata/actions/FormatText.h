// Fills the object and count placeholders of a (possibly translated) format text.
#pragma once

#include <string>
#include <vector>

// Replaces each "%@", "%lu", "%ld", "%d", "%zd" and "%zu" in turn by the next argument and
// positional forms such as "%2$@" by that argument; "%%" gives "%". Format texts come from
// translations, so a placeholder without an argument becomes empty and anything else is kept.
std::string formatText(const std::string& format, const std::vector<std::string>& arguments);
