// Asset counts as decimal text in the user's locale.
#pragma once

#include <cstddef>
#include <string>

class NumberFormatter;

// Sets the formatter's style to decimal and its locale to the current one, then formats the count.
std::string pkassetsPickerStringFromAssetsCount(NumberFormatter& formatter, size_t count);
