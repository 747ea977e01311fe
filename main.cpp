#include <iostream>

int main()
{
    // No flush: the stream library flushes std::cout at exit. No check: a
    // failed write has nobody to tell, and the status is 0 either way.
    std::cout << "thanks\n";
    return 0;
}
