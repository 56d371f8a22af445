// Replaced by the catalogue classes.
namespace sigcat { int placeholder() { return 0; } }
