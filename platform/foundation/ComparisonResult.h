// The three-way answer of comparisons (the platform's NSComparisonResult).
#pragma once

enum ComparisonResult : int { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };
