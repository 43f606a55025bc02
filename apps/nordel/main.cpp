#include <iostream>

int main(int, char**) {
    std::cerr << "Nordel: inicialização ainda não disponível\n";
    return 1;
}
