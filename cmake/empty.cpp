// Placeholder so that a folder without sources still yields a library.
namespace zr_empty {
int placeholder = 0;
}
