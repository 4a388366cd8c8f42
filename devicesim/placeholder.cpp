// Placeholder so the library always has a source; remove once real sources exist.
