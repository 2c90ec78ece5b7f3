// An empty program: it returns 0 at once and measures nothing.
int main() {}
