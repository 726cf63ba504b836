// The program each layer is linked into whole, to prove that everything
// it calls lies in the layers below it. It is built, never run.
int main() { return 0; }
