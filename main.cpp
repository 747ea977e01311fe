#include <iostream>

int main()
{
    // The stream library flushes std::cout at exit, and a write that fails
    // has nobody to tell: the status is 0 whatever becomes of the line.
    std::cout << "thanks\n";
    return 0;
}
