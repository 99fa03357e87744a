// The names nearest to a mistyped one, for "did you mean --from?" hints.
//
// A name is near when it is a few edits away (a letter added, dropped,
// changed, or two neighbours swapped: --form for --from) or when the given
// text begins it (--tab for --table). Letter case counts as a difference of
// its own only where nothing nearer exists.
//
// Threads: any. Failure: none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The nearest of `names` to `given`, nearest first, at most three; empty
// when none is near enough to be a likely slip.
std::vector<std::string> NearestNames(std::string_view given,
                                      const std::vector<std::string>& names);

// " (did you mean --from?)", " (did you mean --from or --format?)", or ""
// when no name is near.
std::string DidYouMean(std::string_view given, const std::vector<std::string>& names);

}  // namespace orvel
