// Named in the build file next to the helpers found by pattern; holds nothing itself.
