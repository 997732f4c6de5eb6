// The host platform lives here.
