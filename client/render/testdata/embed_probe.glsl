// probe: )" \\ \x22 é
	void main() {}
